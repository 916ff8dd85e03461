// What main refuses to save and the station edits it refuses, shared by the round tests and
// the lives: triggers that make main refuse rows, the station rows they refuse, and the
// natural keys a database holds twice.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rounds_fixture.h"

namespace pelvar::test {
// Each test file that includes it gets its own copy.
namespace {

// What main refuses to take in unmarked (the delivery, which carries rows marked, takes
// them): a workplace named "ODMITNOUT", a user of that surname, a patient of that name.
[[maybe_unused]] void RefuseInMain(const std::string& db) {
  const CommandResult r = RunIsql(
      "set term ^ ;\ncreate exception E_ODMITNUTO 'refused by main'^\n"
      "create trigger T_ODMITNI_W for PRACOVISTE before insert or update as begin if (new.NAZEV = 'ODMITNOUT' and "
      "new.ST is null) then exception E_ODMITNUTO; end^\n"
      "create trigger T_ODMITNI_U for UZIVATEL_NEW before insert or update as begin if (new.PRIJMENI = 'ODMITNOUT' "
      "and new.ST is null) then exception E_ODMITNUTO; end^\n"
      "create trigger T_ODMITNI_P for PACIENT before insert or update as begin if (new.JMENO = 'ODMITNOUT' and "
      "new.ST is null) then exception E_ODMITNUTO; end^\nset term ; ^\ncommit;\n",
      db);
  ASSERT_EQ(r.exit_code, 0) << r.output;
}
[[maybe_unused]] void StopRefusing(const std::string& db) {
  Exec(db, "drop trigger T_ODMITNI_W;\ndrop trigger T_ODMITNI_U;\ndrop trigger T_ODMITNI_P;\n"
           "drop exception E_ODMITNUTO;");
}

// The station's new workplace "ODMITNOUT" and user "REFU", named by a new patient
// "REFW-1" (workplace, creator, modifier), a new document "REFW-D1" (workplace, creator)
// and a new daily record "REFW-DZ" of a patient main has (workplace).
const std::string kRefusedWorkplace = "(select ID_PRACOVISTE from PRACOVISTE where NAZEV = 'ODMITNOUT')";
const std::string kRefusedUser = "(select ID_UZIVATEL from UZIVATEL_NEW where ZKRATKA = 'REFU')";
[[maybe_unused]] void AddWorkplaceAndUserMainRefuses(const std::string& st) {
  const std::string department = Q1(st, "select min(ID_ODDELENI) as V from ODDELENI");
  const std::string partner = Q1(st, "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER > ''");
  const std::string partner_code = Q1(st, "select PARTNER as V from PARTNER where ID_PARTNER = " + partner);
  const std::string patient = Q1(st, "select min(ID_PACIENT) as V from PACIENT where ST is null and PACIENT > ''");
  const std::string& w = kRefusedWorkplace;
  const std::string& u = kRefusedUser;
  Exec(st,
       "insert into PRACOVISTE (ID_PRACOVISTE, ID_ZARIZENI, ID_ODDELENI, NAZEV, ZKRATKA, ST) select "
       "gen_id(GEN_PRACOVISTE, 1), ID_ZARIZENI, ID_ODDELENI, 'ODMITNOUT', 'REFW', 'I' from ODDELENI where "
       "ID_ODDELENI = " + department + ";\n"
       "insert into UZIVATEL_NEW (ID_UZIVATEL, ZKRATKA, JMENO, PRIJMENI, ST) values (gen_id(GEN_UZIVATEL, 1), 'REFU', "
       "'Odmítnutý', 'ODMITNOUT', 'I');\n"
       "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ID_PRACOVISTE, ID_ZALOZIL, ID_MODIFIKOVAL, ST) "
       "values (gen_id(GEN_PACIENT, 1), 'REFW-1', 'Na pracovišti', " + partner + ", " + w + ", " + u + ", " + u +
       ", 'I');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
       "CAS, ID_PRACOVISTE, ID_ZALOZIL, ST) values (gen_id(GEN_DOKLAD, 1), 'REFW-D1', 'FA', 1110, '" + partner_code +
       "', " + partner + ", '2026-06-14', '10:00:00', " + w + ", " + u + ", 'I');\n"
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, ID_DOKLAD, DATUM, CAS, ZALOZENI_ZAZNAMU, "
       "DIAGNOZA_POPIS, ID_PRACOVISTE, ST) values (gen_id(GEN_DENNI_ZAZNAM, 1), " + patient + ", -1, -1, "
       "'2026-06-14', '11:00:00', '2026-06-14', 'REFW-DZ', " + w + ", 'I');");
}

// The station's new patient "REFP-1" (name "ODMITNOUT"), its default case and a daily
// record "REFP-DZ" in that case.
const std::string kRefusedPatient = "(select ID_PACIENT from PACIENT where PACIENT = 'REFP-1')";
[[maybe_unused]] void AddPatientMainRefuses(const std::string& st) {
  const std::string partner = Q1(st, "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER > ''");
  const std::string& p = kRefusedPatient;
  Exec(st, "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), 'REFP-1', "
           "'ODMITNOUT', " + partner + ", 'I');\n"
           "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU, ST) values "
           "(gen_id(GEN_PRIPAD, 1), " + p + ", 'Nezařazené návštěvy', 'O', '2026-06-14', 'I');\n"
           "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, PRIPAD, ID_DOKLAD, DATUM, CAS, "
           "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) select gen_id(GEN_DENNI_ZAZNAM, 1), ID_PACIENT, ID_PRIPAD, PRIPAD, "
           "-1, '2026-06-14', '12:00:00', '2026-06-14', 'REFP-DZ', 'I' from PRIPAD where ID_PACIENT = " + p + ";");
}

// A document of the station with at least two items that it changes: its number emptied
// (and the columns of emptied, ", COLUMN = null, ..."), one item changed ("KEEP-ZMENA").
// The document's key and how many items it has.
[[maybe_unused]] std::pair<std::string, std::string> EmptyADocument(const std::string& st, const std::string& emptied) {
  const std::string doc =
      Q1(st, "select min(D.ID_DOKLAD) as V from DOKLAD D where D.ST is null and D.DOKLAD > '' and "
             "D.ZALOZENI_ZAZNAMU is not null and (select count(*) from DOKLAD_POLOZKA_FA P where P.ID_DOKLAD = "
             "D.ID_DOKLAD and P.ST is null) >= 2");
  EXPECT_FALSE(doc.empty());
  const std::string items = Q1(st, "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + doc);
  Exec(st, "update DOKLAD set DOKLAD = ''" + emptied + ", ST = 'U' where ID_DOKLAD = " + doc + ";\n"
           "update DOKLAD_POLOZKA_FA set TEXT = 'KEEP-ZMENA', ST = 'U' where ID_DOKLAD_POLOZKA = (select "
           "min(ID_DOKLAD_POLOZKA) from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + doc + ");");
  return {doc, items};
}

// The natural keys a database holds twice: partner and patient codes, document numbers
// of one type, as "TABLE key".
[[maybe_unused]] std::vector<std::string> NaturalKeysTwice(const std::string& db) {
  const CommandResult r = RunListScript(
      "set list on;\n"
      "select cast('PARTNER ' || PARTNER as varchar(100)) as V from PARTNER where ID_PARTNER > 0 and PARTNER > '' "
      "group by PARTNER having count(*) > 1 union all "
      "select cast('PACIENT ' || PACIENT as varchar(100)) as V from PACIENT where ID_PACIENT > 0 and PACIENT > '' "
      "group by PACIENT having count(*) > 1 union all "
      "select cast('DOKLAD ' || DOKLAD || ' ' || coalesce(TYP_DOKLADU, '') as varchar(100)) as V from DOKLAD where "
      "ID_DOKLAD > 0 and DOKLAD > '' group by DOKLAD, TYP_DOKLADU having count(*) > 1;\n",
      db);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return ListValues(r.output, "V");
}

}  // namespace
}  // namespace pelvar::test
