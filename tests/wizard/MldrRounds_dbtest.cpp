// A practice's rounds through the wizard, in the in-process engine, on the small practice
// of tools/practice (tests/sync/play_practice.h): the stations' data travel as their
// media carry them (an archive of "Identifikace.txt" and a gbak backup, made with
// Python's zipfile) and every round is the wizard's own: preparation, Start per station,
// finishing with delivery back to the media. Proven here:
// - stations of the older schema versions 200624 and 200628 play and finish through the
//   wizard, the tables their version lacks left out;
// - the real practice's data: two stations play with the checks of every round (below),
//   and what delivery gave back plays again without writing anything. The checks of every
//   round: every reference resolves, no generator is below its table's highest key, main
//   keeps no change mark, and every row a station marked is in main, or main holds its
//   natural key (skipped where its table only adds rows, or merged and overwritten by a
//   later row of that key), or it is named in the logs and still marked in the station
//   database as the play-in left it;
// - the journal copied into a delivery ("Kopírovat") names, row for row, the record the
//   station's journal named (its code, or its own values where a table has no code), or
//   none: a patient merged onto main's patient of the same code, and the documents,
//   daily records and items of the memory import, among them.
// - partner and patient codes and document numbers renamed between rounds: by main (the
//   station's edits and what it adds under the rows play into main's rows), by the
//   station (main's row takes its code), by both (held, listed, status 3); nothing twice.
// The longer lives of a practice through these rounds are in MldrLife_lifetest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sysutils.h"
#include "support/dbcache.h"
#include "support/practice.h"
#include "sync/DlgPrava.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "wizard/MldrMain.h"
#include "../sync/play_integrity.h"
#include "../sync/play_integrity_details.h"
#include "../sync/play_natural_keys.h"
#include "../sync/play_practice.h"
#include "wizard_env.h"
#include "life_fixture.h"
#include "rounds_fixture.h"
#include "refused_rows.h"

namespace pelvar::test {
namespace {

// --- Stations of older schema versions ------------------------------------------------------

struct OldStation {
  int32_t version;
  std::vector<int32_t> left_out;  // the steps of tables the version lacks
};
void PrintTo(const OldStation& p, std::ostream* os) { *os << p.version; }

class MldrOldStationDb : public MldrRoundsDb, public ::testing::WithParamInterface<OldStation> {};

// The station plays through the wizard and its result is delivered; the tables its
// version lacks are left out.
TEST_P(MldrOldStationDb, PlaysAndFinishesThroughTheWizard) {
  const OldStation& p = GetParam();
  const std::string st = dir_.File("stations/old.fdb");
  if (p.version == 200624) {
    PlayPractice::CopyTo("st624.fdb", st);
  } else {
    PlayPractice::CopyTo("st.fdb", st);
    const CommandResult r = RunIsql(ReadFile(Fixture("practice_version_" + std::to_string(p.version) + ".sql")), st);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  ASSERT_EQ(Q1(st, "select VERZE as V from VERZE"), std::to_string(p.version));
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished);
  ExpectNoErrorBox(round);
  ASSERT_EQ(round.runs.size(), 1u);
  const EngineRun& run = round.runs[0];
  EXPECT_EQ(run.init_errors + run.convert_errors + run.save_errors, 0) << run.log;
  EXPECT_GT(run.saved, 0);
  for (int32_t step : p.left_out) EXPECT_EQ(run.played.count(step), 0u) << step;
  EXPECT_EQ(run.played.size(), TMeldrun::PlaySteps().size() - p.left_out.size());
  // Delivered: the station's archive holds the harmonised data.
  const std::string delivered = Unpack(1, "delivered.fdb");
  const char* count = "select count(*) as V from KOPROLOGIE";
  EXPECT_EQ(Q1(delivered, count), Q1(Main(), count));
  EXPECT_EQ(Q1(delivered, "select VERZE as V from VERZE"), std::to_string(p.version));
}

INSTANTIATE_TEST_SUITE_P(Versions, MldrOldStationDb,
                         ::testing::Values(OldStation{200624, {47, 51, 52, 71, 78}},
                                           OldStation{200628, {51, 52, 71, 78}}),
                         [](const auto& info) { return std::to_string(info.param.version); });

// --- Rows a station keeps marked ----------------------------------------------------------

// A station document whose partner exists nowhere (with its item) and a new and a changed
// diagnosis that main refuses do not arrive: each stays marked at the station. The
// delivery holds them marked, the new rows under keys of their own beside every row of
// main, the changed one as the station's version of main's row; once their causes are
// mended, the next round plays them from the delivered data.
TEST_F(MldrRoundsDb, RowsAStationKeepsMarkedAreDeliveredAndPlayInTheNextRound) {
  const std::string st = dir_.File("stations/keep.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  const std::string changed = Q1(st, "select min(ID_DIAGNOZA) as V from DIAGNOZA where DIAGNOZA > ''");
  const std::string changed_code = Q1(st, "select DIAGNOZA as V from DIAGNOZA where ID_DIAGNOZA = " + changed);
  // The new document and item take keys main gives rows of its own: the keys of rows
  // the station let go.
  const std::string taken_document = Q1(st, "select min(ID_DOKLAD) as V from DOKLAD where ST is null");
  const std::string taken_item = Q1(st, "select min(ID_DOKLAD_POLOZKA) as V from DOKLAD_POLOZKA_FA where ST is null");
  Exec(st,
       "delete from DOKLAD where ID_DOKLAD = " + taken_document + ";\n"
       "delete from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = " + taken_item + ";\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
       "CAS, ST) values (" + taken_document + ", 'KEEP-D1', 'FA', 1110, 'NIKDE', 990999, '2026-06-14', '10:00:00', "
       "'I');\n"
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, TEXT, ZALOZENI_ZAZNAMU, CAS, MNOZSTVI, ST) values "
       "(" + taken_item + ", " + taken_document + ", 'KEEP-P1', '2026-06-14', '10:01:00', 2, 'I');\n"
       "insert into DIAGNOZA (ID_DIAGNOZA, DIAGNOZA, DIAGNOZA_NAZEV, ST) values (gen_id(GEN_DIAGNOZA, 1), 'KEEP-K1', "
       "'ODMITNOUT', 'I');\n"
       "update DIAGNOZA set DIAGNOZA_NAZEV = 'ODMITNOUT', ST = 'U' where ID_DIAGNOZA = " + changed + ";");
  // Main refuses the diagnoses it would take in unmarked; the delivery keeps the marks.
  const CommandResult refuse = RunIsql(
      "set term ^ ;\ncreate exception E_ODMITNUTO 'refused by main'^\n"
      "create trigger T_ODMITNI for DIAGNOZA before insert or update as begin if (new.DIAGNOZA_NAZEV = "
      "'ODMITNOUT' and new.ST is null) then exception E_ODMITNUTO; end^\nset term ; ^\ncommit;\n",
      Main());
  ASSERT_EQ(refuse.exit_code, 0) << refuse.output;
  Pack(st, 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  EXPECT_NE(first.logs[0].find("KEEP-D1"), std::string::npos) << first.logs[0];
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD where DOKLAD = 'KEEP-D1'"), "0");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DIAGNOZA where DIAGNOZA = 'KEEP-K1'"), "0");

  const std::string delivered = Unpack(1, "delivered.fdb");
  // The document's partner was never a row of the station: its reference stays as the
  // station had it (the document arrives by its partner's code).
  EXPECT_EQ(DanglingCarriedRefs(delivered), std::vector<std::string>{"DOKLAD.ID_PARTNER = 990999 has no PARTNER"});
  // Every row of main is there, and the kept rows beside them, marked.
  for (const char* table : {"DOKLAD", "DOKLAD_POLOZKA_FA", "DIAGNOZA"}) {
    const std::string count = std::string("select count(*) as V from ") + table;
    EXPECT_EQ(Q1(delivered, count), std::to_string(std::stoi(Q1(Main(), count)) + 1)) << table;
  }
  const std::string document = Q1(delivered, "select ID_DOKLAD as V from DOKLAD where DOKLAD = 'KEEP-D1'");
  EXPECT_EQ(Q1(delivered, "select ST as V from DOKLAD where DOKLAD = 'KEEP-D1'"), "I");
  EXPECT_EQ(Q1(delivered, "select ID_DOKLAD || ST as V from DOKLAD_POLOZKA_FA where TEXT = 'KEEP-P1'"), document + "I");
  EXPECT_EQ(Q1(delivered, "select ST as V from DIAGNOZA where DIAGNOZA = 'KEEP-K1'"), "I");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from DIAGNOZA where DIAGNOZA = '" + changed_code + "'"), "1");
  EXPECT_EQ(Q1(delivered, "select ID_DIAGNOZA || DIAGNOZA_NAZEV || ST as V from DIAGNOZA where DIAGNOZA = '" +
                              changed_code + "'"),
            changed + "ODMITNOUTU");
  // Main's rows under the station's keys are main's.
  EXPECT_NE(document, taken_document);
  const std::string number = "select DOKLAD as V from DOKLAD where ID_DOKLAD = " + taken_document;
  EXPECT_EQ(Q1(delivered, number), Q1(Main(), number));
  const std::string text =
      "select cast(TEXT as varchar(200)) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = " + taken_item;
  EXPECT_EQ(Q1(delivered, text), Q1(Main(), text));
  // The generators of the delivery stand above the keys it gave.
  EXPECT_EQ(Q1(delivered, "select count(*) as V from DOKLAD where ID_DOKLAD > gen_id(GEN_DOKLAD, 0)"), "0");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from DIAGNOZA where ID_DIAGNOZA > gen_id(GEN_DIAGNOZA, 0)"), "0");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA > "
                          "gen_id(GEN_DOKLAD_POLOZKA, 0)"),
            "0");

  // The causes mended: main knows the partner and takes the diagnoses.
  Exec(Main(), "drop trigger T_ODMITNI;\ndrop exception E_ODMITNUTO;\n"
               "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (gen_id(GEN_PARTNER, 1), 'NIKDE', "
               "'Konečně známý');");
  // The delivery took main's trigger along: the station drops it too.
  Exec(delivered, "drop trigger T_ODMITNI;\ndrop exception E_ODMITNUTO;");
  Pack(delivered, 1);
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD d join PARTNER p on p.ID_PARTNER = d.ID_PARTNER where "
                       "d.DOKLAD = 'KEEP-D1' and p.PARTNER = 'NIKDE'"),
            "1") << second.logs[0];
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD_POLOZKA_FA i join DOKLAD d on d.ID_DOKLAD = i.ID_DOKLAD "
                       "where i.TEXT = 'KEEP-P1' and d.DOKLAD = 'KEEP-D1'"),
            "1");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DIAGNOZA where DIAGNOZA = 'KEEP-K1'"), "1");
  EXPECT_EQ(Q1(Main(), "select DIAGNOZA_NAZEV as V from DIAGNOZA where DIAGNOZA = '" + changed_code + "'"),
            "ODMITNOUT");
  // Played, they are marked no more.
  const std::string again = Unpack(1, "again.fdb");
  EXPECT_EQ(Q1(again, "select count(*) as V from DOKLAD where DOKLAD = 'KEEP-D1' and ST is null"), "1");
  EXPECT_EQ(Q1(again, "select count(*) as V from DIAGNOZA where DIAGNOZA in ('KEEP-K1', '" + changed_code +
                          "') and ST is null"),
            "2");
}

// A document the station changed and main refuses (its number emptied, and with or
// without its creation date) goes back to the station as the station had it: under its
// own key, with every item it has, the changed item marked beside the others; no second
// document stands in for it, whatever natural key it lacks.
struct RefusedDocument {
  const char* name;
  const char* emptied;  // the columns the station emptied besides the number
};
void PrintTo(const RefusedDocument& p, std::ostream* os) { *os << p.name; }

class MldrRefusedDocumentDb : public MldrRoundsDb, public ::testing::WithParamInterface<RefusedDocument> {};

TEST_P(MldrRefusedDocumentDb, GoesBackAsTheStationHadIt) {
  const std::string st = dir_.File("stations/keepdoc.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  const auto [doc, station_items] = EmptyADocument(st, GetParam().emptied);
  const std::string items = "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + doc;
  Pack(st, 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);

  const std::string delivered = Unpack(1, "delivered.fdb");
  const std::string documents = "select count(*) as V from DOKLAD";
  EXPECT_EQ(Q1(delivered, documents), Q1(Main(), documents));
  EXPECT_EQ(Q1(delivered, "select '[' || coalesce(DOKLAD, '') || ']' || ST as V from DOKLAD where ID_DOKLAD = " + doc),
            "[]U");
  EXPECT_EQ(Q1(delivered, items), station_items);
  EXPECT_EQ(Q1(delivered, "select ID_DOKLAD || ST as V from DOKLAD_POLOZKA_FA where TEXT = 'KEEP-ZMENA'"), doc + "U");
  EXPECT_EQ(DanglingCarriedRefs(delivered), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Emptied, MldrRefusedDocumentDb,
                         ::testing::Values(RefusedDocument{"Number", ""},
                                           RefusedDocument{"NumberAndDate", ", ZALOZENI_ZAZNAMU = null, CAS = null"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A workplace and a user the station added and main refuses: the rows that name them (a
// patient, a document, a daily record) do not arrive with a key main does not hold; they
// stay marked and are logged, and the delivery carries the workplace and the user,
// marked, with the rows naming them. Once main takes them, the next round plays them all.
TEST_F(MldrRoundsDb, RowsOfARefusedWorkplaceAndUserAreHeldAndCarriedWithThem) {
  const std::string st = dir_.File("stations/refw.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  ASSERT_EQ(DanglingOrgAndUserRefs(st), std::vector<std::string>{});
  AddWorkplaceAndUserMainRefuses(st);
  RefuseInMain(Main());
  const std::string& w = kRefusedWorkplace;
  const std::string& u = kRefusedUser;
  Pack(st, 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  // Main names no row it lacks, and holds none of the rows that name the refused ones.
  EXPECT_EQ(DanglingOrgAndUserRefs(Main()), std::vector<std::string>{});
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT where PACIENT = 'REFW-1'"), "0");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD where DOKLAD = 'REFW-D1'"), "0");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'REFW-DZ'"), "0");
  // Held: logged, and still marked in the station's played copy.
  for (const char* named : {"REFW-1", "REFW-D1", "REFW-DZ"})
    EXPECT_NE(first.logs[0].find(named), std::string::npos) << named << "\n" << first.logs[0];
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from PACIENT where PACIENT = 'REFW-1' and ST is not null"), "1");
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from DOKLAD where DOKLAD = 'REFW-D1' and ST is not null"), "1");
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'REFW-DZ' and ST is not "
                          "null"),
            "1");

  // Carried: the workplace and the user, marked, and the rows naming them.
  const std::string delivered = Unpack(1, "delivered.fdb");
  EXPECT_EQ(DanglingCarriedRefs(delivered), std::vector<std::string>{});
  EXPECT_EQ(DanglingOrgAndUserRefs(delivered), std::vector<std::string>{});
  EXPECT_EQ(Q1(delivered, "select ST as V from PRACOVISTE where NAZEV = 'ODMITNOUT'"), "I");
  EXPECT_EQ(Q1(delivered, "select ST as V from UZIVATEL_NEW where ZKRATKA = 'REFU'"), "I");
  EXPECT_EQ(Q1(delivered, "select ST || (ID_PRACOVISTE - " + w + ") || (ID_ZALOZIL - " + u + ") as V from PACIENT "
                          "where PACIENT = 'REFW-1'"),
            "I00");
  EXPECT_EQ(Q1(delivered, "select ST || (ID_PRACOVISTE - " + w + ") || (ID_ZALOZIL - " + u + ") as V from DOKLAD "
                          "where DOKLAD = 'REFW-D1'"),
            "I00");
  EXPECT_EQ(Q1(delivered, "select ST || (ID_PRACOVISTE - " + w + ") as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = "
                          "'REFW-DZ'"),
            "I0");

  // Main takes them now: the next round plays everything from the delivered data.
  StopRefusing(Main());
  StopRefusing(delivered);
  Pack(delivered, 1);
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  EXPECT_EQ(DanglingOrgAndUserRefs(Main()), std::vector<std::string>{});
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT a join PRACOVISTE w on w.ID_PRACOVISTE = a.ID_PRACOVISTE "
                       "join UZIVATEL_NEW u on u.ID_UZIVATEL = a.ID_ZALOZIL where a.PACIENT = 'REFW-1' and w.NAZEV = "
                       "'ODMITNOUT' and u.ZKRATKA = 'REFU'"),
            "1") << second.logs[0];
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD d join PRACOVISTE w on w.ID_PRACOVISTE = d.ID_PRACOVISTE "
                       "where d.DOKLAD = 'REFW-D1' and w.NAZEV = 'ODMITNOUT'"),
            "1") << second.logs[0];
  EXPECT_EQ(Q1(Main(), "select count(*) as V from DENNI_ZAZNAM d join PRACOVISTE w on w.ID_PRACOVISTE = "
                       "d.ID_PRACOVISTE where d.DIAGNOZA_POPIS = 'REFW-DZ' and w.NAZEV = 'ODMITNOUT'"),
            "1") << second.logs[0];
}

// A new patient main refuses, with its default case ("Nezařazené návštěvy") and a daily
// record in it: the case stays marked beside its patient, and the delivery carries the
// three together, the daily record in its own patient's case.
TEST_F(MldrRoundsDb, ARefusedPatientKeepsItsDefaultCaseAndDailyRecords) {
  const std::string st = dir_.File("stations/refp.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  AddPatientMainRefuses(st);
  RefuseInMain(Main());
  const std::string& p = kRefusedPatient;
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT where PACIENT = 'REFP-1'"), "0");
  // The case stays marked with its patient and its daily record.
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from PRIPAD where ID_PACIENT = " + p + " and ST is not null"), "1");
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'REFP-DZ' and ST is not "
                          "null"),
            "1");
  const std::string delivered = Unpack(1, "delivered.fdb");
  EXPECT_EQ(DanglingCarriedRefs(delivered), std::vector<std::string>{});
  EXPECT_EQ(Q1(delivered, "select c.ST || c.AKTIVNI as V from PRIPAD c where c.ID_PACIENT = " + p), "IO");
  // The daily record hangs under its own patient's case.
  EXPECT_EQ(Q1(delivered, "select count(*) as V from DENNI_ZAZNAM d join PRIPAD c on c.ID_PRIPAD = d.ID_PRIPAD where "
                          "d.DIAGNOZA_POPIS = 'REFP-DZ' and c.ID_PACIENT = d.ID_PACIENT and d.ID_PACIENT = " + p),
            "1");
}

// The station's own tables (copied back by finishing, never played) name a workplace, a
// user and a patient main refuses, which the delivery carries under keys of their own,
// and a new patient main takes under its key: every such column names, in the delivery,
// the row the station meant. The refused patient goes back with its own default case.
TEST_F(MldrRoundsDb, TheStationsOwnTablesNameCarriedAndPlayedRowsByTheirDeliveredKeys) {
  const std::string st = dir_.File("stations/own.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  AddWorkplaceAndUserMainRefuses(st);
  AddPatientMainRefuses(st);
  const std::string& w = kRefusedWorkplace;
  const std::string& u = kRefusedUser;
  const std::string& p = kRefusedPatient;
  const std::string partner = Q1(st, "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER > ''");
  // The refused patient points at its default case; a new patient main takes.
  Exec(st, "update PACIENT set ID_TABLE_STATUS = (select ID_PRIPAD from PRIPAD where ID_PACIENT = " + p + ") where "
           "ID_PACIENT = " + p + ";\n"
           "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), 'OWNP-1', "
           "'Nový', " + partner + ", 'I');\n"
           "insert into RADA (ID_RADA, RADA, NAZEV, ID_PRACOVISTE) values (gen_id(GEN_RADA, 1), 'OWN-R', 'Řada', " + w +
           ");\n"
           "insert into RADA_OJ (ID_RADA_OJ, ID_RADA, ID_PRACOVISTE) select gen_id(GEN_RADA_OJ, 1), ID_RADA, "
           "ID_PRACOVISTE from RADA where RADA = 'OWN-R';\n"
           "insert into NASTAVENI (ID_NASTAVENI, SEKCE, KLIC, HODNOTA, ID_PRACOVISTE) values (gen_id(GEN_NASTAVENI, 1), "
           "'OWN', 'K', 'V', " + w + ");\n"
           "insert into OBJ_PACIENTA (ID_OBJ_PACIENTA, ID_PACIENT, POPIS, ID_PRACOVISTE, ID_ZALOZIL, ID_MODIFIKOVAL) "
           "values (gen_id(GEN_OBJ_PACIENTA, 1), " + p + ", 'OWN-O1', " + w + ", " + u + ", " + u + ");\n"
           "insert into OBJ_PACIENTA (ID_OBJ_PACIENTA, ID_PACIENT, POPIS) select gen_id(GEN_OBJ_PACIENTA, 1), "
           "ID_PACIENT, 'OWN-O2' from PACIENT where PACIENT = 'OWNP-1';\n"
           "insert into FRONTA (ID_FRONTA, ID_PACIENT, POZNAMKA, ID_ZALOZIL) select gen_id(GEN_FRONTA, 1), ID_PACIENT, "
           "'OWN-F', " + u + " from PACIENT where PACIENT = 'OWNP-1';\n"
           "insert into TEPLOTA (ID_TEPLOTA, DATUM, HODNOTA, ID_ZALOZIL) values (gen_id(GEN_TEPLOTA, 1), '2026-06-14', "
           "21.5, " + u + ");");
  RefuseInMain(Main());
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  const std::string delivered = Unpack(1, "delivered.fdb");
  EXPECT_EQ(DanglingOrgAndUserRefs(delivered), std::vector<std::string>{});
  EXPECT_EQ(DanglingCarriedRefs(delivered), std::vector<std::string>{});
  // In the delivery, w, u and p name the carried rows by their codes.
  const std::string refused_workplace = "(select ID_PRACOVISTE from PRACOVISTE where NAZEV = 'ODMITNOUT')";
  struct Named {
    const char* what;
    std::string sql;  // 1 when the row names what it should
  } cases[] = {
      {"RADA workplace", "select count(*) as V from RADA where RADA = 'OWN-R' and ID_PRACOVISTE = " + refused_workplace},
      {"RADA_OJ workplace", "select count(*) as V from RADA_OJ o join RADA r on r.ID_RADA = o.ID_RADA where r.RADA = "
                            "'OWN-R' and o.ID_PRACOVISTE = " + refused_workplace},
      {"NASTAVENI workplace",
       "select count(*) as V from NASTAVENI where SEKCE = 'OWN' and ID_PRACOVISTE = " + refused_workplace},
      {"OBJ_PACIENTA refused patient, workplace, users",
       "select count(*) as V from OBJ_PACIENTA where POPIS = 'OWN-O1' and ID_PACIENT = " + p + " and ID_PRACOVISTE = " +
           refused_workplace + " and ID_ZALOZIL = " + u + " and ID_MODIFIKOVAL = " + u},
      {"OBJ_PACIENTA played patient",
       "select count(*) as V from OBJ_PACIENTA o join PACIENT a on a.ID_PACIENT = o.ID_PACIENT where o.POPIS = "
       "'OWN-O2' and a.PACIENT = 'OWNP-1'"},
      {"FRONTA played patient, user",
       "select count(*) as V from FRONTA f join PACIENT a on a.ID_PACIENT = f.ID_PACIENT where f.POZNAMKA = 'OWN-F' "
       "and a.PACIENT = 'OWNP-1' and f.ID_ZALOZIL = " + u},
      {"TEPLOTA user", "select count(*) as V from TEPLOTA where HODNOTA = 21.5 and ID_ZALOZIL = " + u},
      {"refused patient's default case",
       "select count(*) as V from PACIENT a join PRIPAD c on c.ID_PRIPAD = a.ID_TABLE_STATUS where a.PACIENT = "
       "'REFP-1' and c.ID_PACIENT = a.ID_PACIENT and c.AKTIVNI = 'O'"},
  };
  for (const Named& c : cases) EXPECT_EQ(Q1(delivered, c.sql), "1") << c.what;
  // The user the station added is delivered once, under the key the rows name.
  EXPECT_EQ(Q1(delivered, "select count(*) as V from UZIVATEL_NEW where ZKRATKA = 'REFU'"), "1");
}

// A partner the station changed that main refuses when the play-in merges it (a unique
// index main has, which the station's new name would break) is a row that did not save:
// counted and logged as such with the reason in Czech, told in a box that says why, and
// the delivery, which has the same index, refuses it again: its box and the list of rows
// that cannot arrive say why in Czech too. No text shows the engine's codes or the
// program's class names, and the last page says where the rows are that the station does
// not get back.
TEST_F(MldrRoundsDb, AChangedRowMainRefusesIsToldWhyInCzechAndWhereItIs) {
  const std::string st = dir_.File("stations/dup.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  const std::string partners = "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER > '' and ST "
                               "is null";
  const std::string changed = Q1(st, partners);
  const std::string other = Q1(st, partners + " and ID_PARTNER > " + changed);
  Exec(st, "update PARTNER set PARTNER_NAZEV = 'DVAKRAT', ST = 'U' where ID_PARTNER = " + changed + ";");
  Exec(Main(), "update PARTNER set PARTNER_NAZEV = 'DVAKRAT' where ID_PARTNER = " + other + ";\ncommit;\n"
               "create unique index UQ_PARTNER_DVAKRAT on PARTNER computed by (case when PARTNER_NAZEV = 'DVAKRAT' "
               "then PARTNER_NAZEV end);");
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  ASSERT_EQ(round.runs.size(), 1u);
  EXPECT_EQ(round.runs[0].convert_errors, 0) << round.runs[0].log;
  EXPECT_EQ(round.runs[0].save_errors, 1) << round.runs[0].log;
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where PARTNER_NAZEV = 'DVAKRAT'"), "1");
  EXPECT_EQ(Q1(Played(1), "select ST as V from PARTNER where ID_PARTNER = " + changed), "U");
  const std::string play_box = "Záznam ID_PARTNER = " + changed + " tabulky PARTNER ze stanice \"PC1\" se nepodařilo "
                               "uložit do hlavní databáze. V hlavní databázi už je záznam se stejnou hodnotou";
  const std::string carry_box = "Záznam ID_PARTNER = " + changed + " tabulky PARTNER ze stanice \"PC1\" se nepodařilo "
                                "zapsat do sehraných dat stanice, protože v sehraných datech stanice už je záznam se "
                                "stejnou hodnotou";
  int play_boxes = 0, carry_boxes = 0;
  for (const std::string& t : round.dialogs) {
    play_boxes += t.rfind(play_box, 0) == 0;
    carry_boxes += t.rfind(carry_box, 0) == 0;
    for (const char* internal : {"ISC ERROR", "TREZ", "335544", "STATEMENT"})
      EXPECT_EQ(t.find(internal), std::string::npos) << internal << "\n" << t;
  }
  EXPECT_EQ(play_boxes, 1) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(carry_boxes, 1) << ::testing::PrintToString(round.dialogs);
  // The engine's own words stand in parentheses.
  for (const std::string& t : round.dialogs) {
    if (t.rfind(play_box, 0) == 0 || t.rfind(carry_box, 0) == 0) {
      EXPECT_NE(t.find("\r(attempt to store duplicate value"), std::string::npos) << t;
    }
  }
  const std::string log = AnsiToUtf8(ReadFile(Work("ARCHIV/Import_1_PC1.txt")));
  EXPECT_NE(log.find("Chyba uložení dat : PARTNER, "), std::string::npos) << log;
  EXPECT_NE(log.find("(v hlavní databázi už je záznam se stejnou hodnotou"), std::string::npos) << log;
  EXPECT_EQ(log.find("Chyba konverze"), std::string::npos) << log;
  const std::string list = Work("ARCHIV/Nesehratelne_1_PC1.txt");
  const std::string listed = AnsiToUtf8(ReadFile(list));
  EXPECT_NE(listed.find("protože v sehraných datech stanice už je záznam se stejnou hodnotou"), std::string::npos)
      << listed;
  for (const char* internal : {"ISC ERROR", "TREZ", "335544", "STATEMENT"})
    EXPECT_EQ(listed.find(internal), std::string::npos) << internal << "\n" << listed;
  // The last page: the row did not arrive, and the station does not get it back either:
  // it is in the station's former data and in the list.
  EXPECT_NE(round.not_arrived.find("stanice \"PC1\", počet záznamů 1: "), std::string::npos) << round.not_arrived;
  EXPECT_NE(round.not_arrived.find(dir_.File("media1/stanice1.old")), std::string::npos) << round.not_arrived;
  EXPECT_NE(round.not_arrived.find(list), std::string::npos) << round.not_arrived;
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
}

// Damaged archives under automatic continuation: cut short, a wrong CRC, no backup in it
// (found when preparing: the question's default goes on without the station) and a
// backup that is cut short inside a sound archive (found when its restore fails). Each
// is kept like a refused archive, a copy and a text that names the station, its file,
// why and what to do; the run goes on by itself with the sound station, which plays and
// finishes, and ends as a run without some stations. The damaged media stay as they were.
TEST_F(MldrRoundsDb, DamagedArchivesAreKeptAndTheRunGoesOnWithTheOthers) {
  for (int n = 3; n <= 5; ++n) fs::create_directories(dir_.File("media" + std::to_string(n)));
  const std::string st = dir_.File("stations/sound.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  Pack(st, 5);  // leaves its backup in stations/pack.fbk
  const std::string backup = ReadFile(dir_.File("stations/pack.fbk"));
  const auto zip = [&](int n, const std::string& backup_data) {
    WriteFile(dir_.File("stations/entry.cb0"), backup_data);
    const CommandResult r = RunCommand(
        {"python3", "-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    z.writestr('Identifikace.txt', sys.argv[2] + '\\r\\n')\n"
         "    if sys.argv[3] != '-': z.write(sys.argv[3], 'Pelvar.cb0')\n",
         Medium(n), "PC" + std::to_string(n), backup_data.empty() ? "-" : dir_.File("stations/entry.cb0")});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  };
  zip(1, backup);
  WriteFile(Medium(1), ReadFile(Medium(1)).substr(0, ReadFile(Medium(1)).size() / 2));
  zip(2, backup);
  {
    std::string crc = ReadFile(Medium(2));
    const size_t local = crc.find(std::string("PK\x03\x04", 4), 1);
    const size_t central = crc.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    crc[local + 14] = static_cast<char>(crc[local + 14] ^ 0x5a);
    crc[central + 16] = static_cast<char>(crc[central + 16] ^ 0x5a);
    WriteFile(Medium(2), crc);
  }
  zip(3, "");
  zip(4, backup.substr(0, backup.size() / 3));
  std::string media[6];
  for (int n = 1; n <= 5; ++n) media[n] = ReadFile(Medium(n));

  std::vector<std::string> dialogs;
  const TDialogResponder previous = SetDialogResponder([&dialogs](const TDialogRequest& r) {
    dialogs.push_back(AnsiToUtf8(r.Text));
    return r.DefaultResult != mrNone ? r.DefaultResult : mrOk;
  });
  wizard_ = std::make_unique<RoundWizard>(AnsiString(dir_.Path() + "/"));
  RoundWizard& w = *wizard_;
  w.MakeDataModule();
  w.Show();
  std::string grid;
  for (int n = 1; n <= 5; ++n) grid += (n > 1 ? ";" : "") + StationName(n) + "|" + Medium(n);
  w.FillStationGrid(grid);
  w.CB_VerifyZaloha.Checked = false;
  w.TimerTimer();
  w.Btn_NextClick();
  ASSERT_EQ(w.PageIndex(), 1) << ::testing::PrintToString(dialogs);
  w.TimerTimer();
  w.Btn_NextClick();
  ASSERT_EQ(w.PageIndex(), 2);
  w.ClickCheckBox(w.CB_AutoRun);
  w.Btn_StartClick();
  for (int i = 0; i < 400 && w.PageIndex() != 5; ++i) Application()->ProcessMessages();
  SetDialogResponder(previous);
  ASSERT_EQ(w.PageIndex(), 5) << ::testing::PrintToString(dialogs);
  ASSERT_EQ(w.runs.size(), 1u);
  EXPECT_EQ(AnsiToUtf8(w.StationIdents().Strings(w.runs[0].station)), "PC5");
  EXPECT_EQ(w.RunOutcome(), TFrmMldrMain::roPartial);
  EXPECT_EQ(AnsiToUtf8(w.L_Hotovo), "Sehrávání dat bylo dokončeno bez některých stanic.");
  EXPECT_TRUE(fs::exists(dir_.File("media5/stanice5.old")));
  const struct {
    int n;
    const char* why;
  } damaged[] = {{1, "Archiv je poškozený nebo neúplný"},
                 {2, "Soubor Pelvar.cb0 v archivu je poškozený (nesouhlasí jeho kontrolní součet)"},
                 {3, "V archivu chybí soubor Pelvar.cb0"},
                 {4, "záloha je neúplná nebo poškozená"}};
  const std::string left = AnsiToUtf8(w.L_Vynechane);
  for (const auto& d : damaged) {
    SCOPED_TRACE("PC" + std::to_string(d.n));
    const std::string ident = "PC" + std::to_string(d.n);
    EXPECT_TRUE(ReadFile(Medium(d.n)) == media[d.n]);
    EXPECT_FALSE(fs::exists(dir_.File("media" + std::to_string(d.n) + "/stanice" + std::to_string(d.n) + ".old")));
    const std::string stem = Work("ARCHIV/Odmitnuto_" + std::to_string(d.n) + "_" + ident);
    const std::string copy = stem + "_stanice" + std::to_string(d.n) + ".zip";
    EXPECT_TRUE(fs::exists(copy) && ReadFile(copy) == media[d.n]) << copy;
    const std::string text = fs::exists(stem + ".txt") ? AnsiToUtf8(ReadFile(stem + ".txt")) : std::string();
    for (const std::string& said : {"Stanice \"" + ident + "\" (soubor " + Medium(d.n) + ") nebyla sehrána",
                                    std::string(d.why), "uschován v souboru " + copy,
                                    std::string("Co dělat: vytvořte na stanici nový archiv")})
      EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    EXPECT_NE(left.find(ident + " (" + Medium(d.n) + ")"), std::string::npos) << left;
  }
  wizard_.reset();
}

// Rows a station deleted are not deleted in main by the play-in: they come back to the
// station with its delivery. Where the station's journal recorded the deletes, the
// station's log names each row that comes back, with its values; a row the station added
// and deleted again, and one it deleted that main has deleted too, are not named.
TEST_F(MldrRoundsDb, RowsAStationDeletedComeBackAndItsLogNamesThem) {
  const std::string st = dir_.File("stations/del.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  const std::string kopro = Q1(st, "select min(ID_KOPROLOGIE) as V from KOPROLOGIE where ST is null and VYSLEDEK > ''");
  const std::string contact = Q1(st, "select min(ID_PARTNER_KONTAKT) as V from PARTNER_KONTAKT where ST is null");
  const std::string both = Q1(st, "select max(ID_KOPROLOGIE) as V from KOPROLOGIE where ST is null");
  ASSERT_NE(kopro, both);
  const std::string result = Q1(st, "select VYSLEDEK as V from KOPROLOGIE where ID_KOPROLOGIE = " + kopro);
  Exec(st, "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n"
           "delete from KOPROLOGIE where ID_KOPROLOGIE in (" + kopro + ", " + both + ");\n"
           "delete from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact + ";\n"
           "insert into FARMA (ID_FARMA, ID_PARTNER, ST) select gen_id(GEN_FARMA, 1), min(ID_PARTNER), 'I' from "
           "PARTNER where ID_PARTNER > 0;\n"
           "delete from FARMA where ID_FARMA = gen_id(GEN_FARMA, 0);");
  Exec(Main(), "delete from KOPROLOGIE where ID_KOPROLOGIE = " + both + ";");
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  ExpectNoErrorBox(round);
  // Not played: main keeps the rows, and the delivery brings them back.
  EXPECT_EQ(Q1(Main(), "select count(*) as V from KOPROLOGIE where ID_KOPROLOGIE = " + kopro), "1");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact), "1");
  const std::string delivered = Unpack(1, "delivered.fdb");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from KOPROLOGIE where ID_KOPROLOGIE = " + kopro), "1");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact), "1");
  // Named in the station's log, each once, with its values.
  const std::string log = AnsiToUtf8(ReadFile(Work("ARCHIV/Import_1_PC1.txt")));
  const auto named = [&log](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  const std::string label = "Smazáno na stanici : ";
  EXPECT_EQ(named(label + "KOPROLOGIE, ID_KOPROLOGIE = " + kopro + ","), 1u) << log;
  EXPECT_EQ(named(label + "PARTNER_KONTAKT, ID_PARTNER_KONTAKT = " + contact + ","), 1u) << log;
  EXPECT_EQ(named("VYSLEDEK=" + result), 1u) << log;
  EXPECT_EQ(named(label), 2u) << log;
}

// The journal delivered back to a station holds its own inserts of earlier rounds, under
// the keys their rows got in main. A row the station created in round 1, played and
// delivered, that it deletes in round 2 comes back and its log names it; not named are a
// row it adds and deletes again in round 2, nor a row of round 1 that main refused (the
// delivery carried it marked, under a key of its own) and that the station deletes once
// main has given that key to a row of its own.
TEST_F(MldrRoundsDb, ARowTheStationCreatedInAnEarlierRoundAndDeletesIsNamed) {
  const std::string st = dir_.File("stations/created.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  Exec(st, "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n"
           "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, ID_DOKLAD_POLOZKA, ST) "
           "select gen_id(GEN_KOPROLOGIE, 1), min(ID_PACIENT), 'R1 vlastní', '2026-06-10', -1, 'I' from PACIENT "
           "where ID_PACIENT > 0;");
  AddPatientMainRefuses(st);
  RefuseInMain(Main());
  Pack(st, 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string kopro = Q1(Main(), "select ID_KOPROLOGIE as V from KOPROLOGIE where VYSLEDEK = 'R1 vlastní'");
  ASSERT_FALSE(kopro.empty());
  const std::string back = Unpack(1, "created_r2.fdb");
  ASSERT_EQ(Q1(back, "select count(*) as V from KOPROLOGIE where ST is null and ID_KOPROLOGIE = " + kopro), "1");
  const std::string carried = Q1(back, "select ID_PACIENT || ST as V from PACIENT where PACIENT = 'REFP-1'");
  ASSERT_EQ(carried.back(), 'I');
  const std::string carried_key = carried.substr(0, carried.size() - 1);
  Exec(Main(), "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select " + carried_key +
                   ", 'HLAVNI-N', 'Nový v hlavní', min(ID_PARTNER) from PARTNER where ID_PARTNER > 0;");
  Exec(back, "delete from KOPROLOGIE where ID_KOPROLOGIE = " + kopro + ";\n"
             "insert into FARMA (ID_FARMA, ID_PARTNER, ST) select gen_id(GEN_FARMA, 1), min(ID_PARTNER), 'I' from "
             "PARTNER where ID_PARTNER > 0;\n"
             "delete from FARMA where ID_FARMA = gen_id(GEN_FARMA, 0);\n"
             "delete from DENNI_ZAZNAM where ID_PACIENT = " + carried_key + ";\n"
             "delete from PRIPAD where ID_PACIENT = " + carried_key + ";\n"
             "delete from PACIENT where ID_PACIENT = " + carried_key + ";");
  Pack(back, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), "select VYSLEDEK as V from KOPROLOGIE where ID_KOPROLOGIE = " + kopro), "R1 vlastní");
  const std::string log = AnsiToUtf8(ReadFile(Work("ARCHIV/Import_1_PC1.txt")));
  const std::string label = "Smazáno na stanici : ";
  EXPECT_NE(log.find(label + "KOPROLOGIE, ID_KOPROLOGIE = " + kopro + ","), std::string::npos) << log;
  EXPECT_EQ(log.find(label + "PACIENT"), std::string::npos) << log;
  EXPECT_EQ(log.find(label + "FARMA"), std::string::npos) << log;
}

// A kept row that cannot be written into the station's delivery (main's generator stands
// below its keys, so the key the carry takes is a row of main's) does not stop the run:
// the box is a Czech sentence naming the station, the table and the row, with the
// database's text in parentheses; the row and the rows under it are left out of the
// delivery, listed in the run's list of rows that cannot arrive, and the last page and
// the outcome say that rows did not come through.
TEST_F(MldrRoundsDb, AKeptRowThatCannotBeCarriedIsToldInCzechAndListed) {
  const std::string st = dir_.File("stations/refp.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  AddPatientMainRefuses(st);
  RefuseInMain(Main());
  const std::string patient = Q1(st, "select ID_PACIENT as V from PACIENT where PACIENT = 'REFP-1'");
  Pack(st, 1);
  std::string taken, taken_code;
  const Round round = PlayRound(1, [&](int, const std::string&) {
    // The next key of main's generator is a patient main holds.
    const std::string work = Work("Main.fdb");
    taken = Q1(work, "select max(ID_PACIENT) as V from PACIENT");
    taken_code = Q1(work, "select PACIENT as V from PACIENT where ID_PACIENT = " + taken);
    Exec(work, "set generator GEN_PACIENT to " + std::to_string(std::stoi(taken) - 1) + ";");
  });
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  // Besides the play-in's box for the patient main refused, one box of the carry.
  std::vector<std::string> boxes;
  for (const std::string& t : round.dialogs)
    if (t.rfind("Verze Sehrávané databáze (", 0) != 0 && t.rfind("POZOR! Zařízení \"", 0) != 0 &&
        t.rfind("Před zahájením sehrávání", 0) != 0 &&
        t.find("se nepodařilo uložit do hlavní databáze.") == std::string::npos)
      boxes.push_back(t);
  ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(round.dialogs);
  const std::string& box = boxes[0];
  const std::string said = "Záznam ID_PACIENT = " + patient + " tabulky PACIENT ze stanice \"PC1\" se nepodařilo "
                           "zapsat do sehraných dat stanice, protože v sehraných datech stanice už je záznam se stejným "
                           "klíčem";
  EXPECT_EQ(box.rfind(said, 0), 0u) << box;
  const size_t open = box.find("\r(");
  ASSERT_NE(open, std::string::npos) << box;
  EXPECT_EQ(box.back(), ')') << box;
  EXPECT_GT(box.size(), open + 3) << box;
  for (const char* engine : {"violation", "exception", "ISC", "EREZ", "Error", "PRIMARY"})
    EXPECT_EQ(box.substr(0, open).find(engine), std::string::npos) << engine << "\n" << box;
  const std::string list = Work("ARCHIV/Nesehratelne_1_PC1.txt");
  EXPECT_NE(box.find(list), std::string::npos) << box;

  EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT where PACIENT = 'REFP-1'"), "0");
  const std::string delivered = Unpack(1, "delivered.fdb");
  EXPECT_EQ(DanglingCarriedRefs(delivered), std::vector<std::string>{});
  // Main's patient of that key is delivered as main has it; the refused patient and its
  // case and daily record are not.
  EXPECT_EQ(Q1(delivered, "select PACIENT as V from PACIENT where ID_PACIENT = " + taken), taken_code);
  EXPECT_EQ(Q1(delivered, "select count(*) as V from PACIENT where PACIENT = 'REFP-1'"), "0");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'REFP-DZ'"), "0");
  // The played station database keeps them marked; the list names them with the reason.
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from PACIENT where PACIENT = 'REFP-1' and ST is not null"), "1");
  ASSERT_TRUE(fs::exists(list));
  const std::string text = AnsiToUtf8(ReadFile(list));
  for (const std::string& named : {std::string("\"PC1\""), std::string("Tabulka PACIENT: nepodařilo se ho zapsat"),
                                   std::string("PACIENT=REFP-1"), std::string("Tabulka DENNI_ZAZNAM, sloupec ID_PACIENT"),
                                   std::string("DIAGNOZA_POPIS=REFP-DZ"), std::string("zadejte je na stanici znovu")})
    EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
  EXPECT_EQ(round.done, "Sehrávání dat bylo dokončeno, ale některé záznamy stanic sehrát nelze.");
  EXPECT_NE(round.never_arrive.find(list), std::string::npos) << round.never_arrive;
  EXPECT_NE(round.never_arrive.find("nepodařilo zapsat"), std::string::npos) << round.never_arrive;
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
}

// --- Rows that fail to save ---------------------------------------------------------------

struct SaveFailure {
  const char* name;
  const char* table;
  const char* key;          // the station key column the box names
  const char* marker;       // a value of the station's row
  std::string main_sql;     // makes main refuse the row
  std::string station_sql;  // the station's new row; its key is the station's highest
};
void PrintTo(const SaveFailure& p, std::ostream* os) { *os << p.name; }

class MldrSaveFailureDb : public MldrRoundsDb, public ::testing::WithParamInterface<SaveFailure> {};

// A station row main cannot save (its key taken, main's own rule refusing it) does not
// arrive: the box after its table is a Czech sentence that names the station, the table
// and the row, with the database's own text in parentheses; the run ends as one whose
// rows did not all arrive, on the last page and in its outcome, naming the kept log that
// lists the row.
TEST_P(MldrSaveFailureDb, TheBoxNamesStationTableAndRowAndTheRunSaysRowsDidNotArrive) {
  const SaveFailure& p = GetParam();
  const std::string st = dir_.File("stations/fail.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  Exec(st, p.station_sql);
  const std::string key = Q1(st, std::string("select max(") + p.key + ") as V from " + p.table + " where ST = 'I'");
  Exec(Main(), p.main_sql);
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  std::vector<std::string> boxes;
  for (const std::string& t : round.dialogs)
    if (t.rfind("Verze Sehrávané databáze (", 0) != 0 && t.rfind("POZOR! Zařízení \"", 0) != 0 &&
        t.rfind("Před zahájením sehrávání", 0) != 0)
      boxes.push_back(t);
  ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(round.dialogs);
  const std::string& box = boxes[0];
  const std::string said = std::string("Záznam ") + p.key + " = " + key + " tabulky " + p.table +
                           " ze stanice \"PC1\" se nepodařilo uložit do hlavní databáze.";
  EXPECT_EQ(box.rfind(said, 0), 0u) << box;
  // The database's text stands in parentheses after the Czech sentences, on its own line.
  const size_t open = box.find("\r(");
  ASSERT_NE(open, std::string::npos) << box;
  EXPECT_EQ(box.back(), ')') << box;
  EXPECT_GT(box.size(), open + 3) << box;
  for (const char* engine : {"violation", "exception", "ISC", "EREZ", "Error"})
    EXPECT_EQ(box.substr(0, open).find(engine), std::string::npos) << engine << "\n" << box;

  EXPECT_EQ(round.done, "Sehrávání dat bylo dokončeno, ale některé záznamy stanic do hlavní databáze nepřišly.");
  const std::string log = Work("ARCHIV/Import_1_PC1.txt");
  EXPECT_NE(round.not_arrived.find("stanice \"PC1\", počet záznamů 1: " + log), std::string::npos)
      << round.not_arrived;
  // The kept log lists the row with the station's values.
  std::istringstream lines(AnsiToUtf8(ReadFile(log)));
  int listed = 0;
  for (std::string line; std::getline(lines, line);)
    listed += line.rfind(std::string("Chyba uložení dat : ") + p.table + ", ", 0) == 0 &&
              line.find(std::string("| ") + p.marker + " |") != std::string::npos;
  EXPECT_EQ(listed, 1) << AnsiToUtf8(ReadFile(log));
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MldrSaveFailureDb,
    ::testing::Values(
        // A unique key of main that the played row (unmarked there) duplicates.
        SaveFailure{"UniqueKey", "KOPROLOGIE", "ID_KOPROLOGIE", "NEULOZENO",
                    "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, ID_DOKLAD_POLOZKA) "
                    "select gen_id(GEN_KOPROLOGIE, 1), min(ID_PACIENT), 'NEULOZENO', '2026-06-01', -1 from PACIENT "
                    "where ID_PACIENT > 0;\ncommit;\n"
                    "create unique index UQ_KOPROLOGIE_NEULOZENO on KOPROLOGIE computed by (case when ST is null and "
                    "VYSLEDEK = 'NEULOZENO' then VYSLEDEK end);",
                    "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, ID_DOKLAD_POLOZKA, "
                    "ST) select gen_id(GEN_KOPROLOGIE, 1), min(ID_PACIENT), 'NEULOZENO', '2026-06-10', -1, 'I' from "
                    "PACIENT where ID_PACIENT > 0;"},
        // Main's own rule refuses the row it would take in unmarked.
        SaveFailure{"MainRefuses", "DIAGNOZA", "ID_DIAGNOZA", "FAIL-K1",
                    "set term ^ ;\ncreate exception E_ODMITNUTO 'refused by main'^\n"
                    "create trigger T_ODMITNI for DIAGNOZA before insert as begin if (new.DIAGNOZA_NAZEV = "
                    "'ODMITNOUT' and new.ST is null) then exception E_ODMITNUTO; end^\nset term ; ^",
                    "insert into DIAGNOZA (ID_DIAGNOZA, DIAGNOZA, DIAGNOZA_NAZEV, ST) values (gen_id(GEN_DIAGNOZA, 1), "
                    "'FAIL-K1', 'ODMITNOUT', 'I');"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What a station hands in ------------------------------------------------------------

// Main renamed its device after the station was given its data; the station changed
// nothing of its organisation: its device row is main's, nothing is asked and nothing of
// the organisation is added.
TEST_F(MldrRoundsDb, AStationDeviceItNeverChangedChangesNothingInMain) {
  // The station holds main's data as the last round gave them, unchanged.
  const std::string st = dir_.File("stations/pc1.fdb");
  PlayPractice::CopyTo("main.fdb", st);
  const std::string device = Q1(st, "select max(ID_ZARIZENI) as V from ZARIZENI");
  Exec(Main(), "update ZARIZENI set NAZEV = 'Přejmenované zařízení' where ID_ZARIZENI = " + device + ";");
  Pack(st, 1);
  const char* counts[] = {"ZARIZENI", "ODDELENI", "PRACOVISTE", "PRACUZIV"};
  std::map<std::string, std::string> before;
  for (const char* t : counts) before[t] = Q1(Main(), std::string("select count(*) as V from ") + t);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished);
  ExpectNoErrorBox(round);
  for (const std::string& t : round.dialogs) EXPECT_EQ(t.rfind("POZOR! Zařízení", 0), std::string::npos) << t;
  for (const char* t : counts) EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from ") + t), before[t]) << t;
  EXPECT_EQ(Q1(Main(), "select NAZEV as V from ZARIZENI where ID_ZARIZENI = " + device), "Přejmenované zařízení");
}

// Once the practice has been through a round, a station's database tells which practice
// and round it comes from: the archive a station handed in before, handed in again, and
// the delivery of another practice are told apart before anything is played, each in a
// message naming the station and its file; the main database and the stations' files stay.
TEST_F(MldrRoundsDb, AnArchivePlayedBeforeAndOneOfAnotherPracticeAreNotPlayed) {
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string delivered = Unpack(1, "delivered.fdb");
  // Another practice's delivery to a station of the same name.
  const std::string foreign = dir_.File("stations/foreign.fdb");
  fs::copy_file(delivered, foreign);
  Exec(foreign, "comment on database is 'Pelvar harmonised 2026-01-02 10:00:00 00000000000000aa\r\nPraxe="
                "00000000000000AA\r\nKolo=1\r\nStanice.504331=1';");
  Pack(foreign, 2);
  // Station 1 hands in the archive it handed in before.
  const std::string old = dir_.File("media1/stanice1.old");
  ASSERT_TRUE(fs::exists(old));
  fs::copy_file(old, Medium(1), fs::copy_options::overwrite_existing);
  const std::string media[] = {ReadFile(Medium(1)), ReadFile(Medium(2))};
  const std::string before = PracticeDump(Main());

  const Round round = PlayRound(2);
  EXPECT_EQ(round.refused, (std::set<int>{0, 1}));
  EXPECT_FALSE(round.finished);
  EXPECT_TRUE(round.runs.empty());
  const struct {
    std::string station, says;
  } refusals[] = {{"\"PC1\"", "nenese označení žádného sehrání této praxe"}, {"\"PC2\"", "nepochází z této praxe"}};
  for (size_t i = 0; i < 2; ++i) {
    bool told = false;
    for (const std::string& t : round.dialogs)
      told = told || (t.find(refusals[i].station) != std::string::npos &&
                      t.find(refusals[i].says) != std::string::npos && t.find(Medium(static_cast<int>(i) + 1)) != std::string::npos);
    EXPECT_TRUE(told) << refusals[i].station << "\n" << ::testing::PrintToString(round.dialogs);
  }
  const std::string after = PracticeDump(Main());
  EXPECT_TRUE(after == before) << PracticeDumpDiff(before, after);
  for (int n = 1; n <= 2; ++n) EXPECT_TRUE(ReadFile(Medium(n)) == media[n - 1]) << n;
  EXPECT_FALSE(fs::exists(dir_.File("media2/stanice2.old")));
  // What the messages send the user to is kept: each refused archive as it was handed
  // in, in the run's archive folder, and a file naming the station, its file, the reason
  // and what to do; the message names that file.
  const struct {
    std::string why, to_do;
  } kept[] = {{"nenese označení žádného sehrání této praxe",
               "Co dělat: data, která stanice dostala z posledního sehrání, uschoval průvodce v souboru"},
              {"nepochází z této praxe", "Zkontrolujte, zda je v úvodní tabulce uveden správný soubor stanice"}};
  for (int n = 1; n <= 2; ++n) {
    const std::string ident = "PC" + std::to_string(n);
    const std::string copy =
        Work("ARCHIV/Odmitnuto_" + std::to_string(n) + "_" + ident + "_stanice" + std::to_string(n) + ".zip");
    EXPECT_TRUE(fs::exists(copy) && ReadFile(copy) == media[n - 1]) << copy;
    const std::string file = Work("ARCHIV/Odmitnuto_" + std::to_string(n) + "_" + ident + ".txt");
    const std::string text = fs::exists(file) ? AnsiToUtf8(ReadFile(file)) : std::string();
    for (const std::string& said : {"Stanice \"" + ident + "\" (soubor " + Medium(n) + ") nebyla sehrána", kept[n - 1].why,
                                    "uschován v souboru " + copy, kept[n - 1].to_do})
      EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    bool named = false;
    for (const std::string& t : round.dialogs) named = named || (t.find("\"" + ident + "\"") != std::string::npos &&
                                                                 t.find("popisuje soubor " + file) != std::string::npos);
    EXPECT_TRUE(named) << ident << "\n" << ::testing::PrintToString(round.dialogs);
    // The rows the refused archive holds changed, per table, with their keys.
    const std::string db = n == 1 ? dir_.File("stations/counted.fdb") : foreign;
    if (n == 1) PlayPractice::CopyTo("st.fdb", db);
    for (const char* table : {"PARTNER", "PACIENT"}) {
      const std::string key = std::string("ID_") + table;
      const std::string count = Q1(db, std::string("select count(*) as V from ") + table + " where ST is not null");
      const std::string keys = Q1(db, "select cast(list(" + key + ", ', ') as varchar(8000)) as V from (select " + key +
                                          " from " + table + " where ST is not null order by " + key + ")");
      const std::string line = std::string("Tabulka ") + table + ": změněných záznamů " + count + "; klíče " + key +
                               ": " + keys + "\r\n";
      if (count == "0") {
        EXPECT_EQ(text.find(std::string("Tabulka ") + table + ":"), std::string::npos) << table << "\n" << text;
      } else {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
      }
    }
  }
}

// The copy of a station's last delivery the wizard keeps in its archive ("Dodano_<station>")
// is named as the station's way back only when a run of the practice kept it: in an
// archive made under an earlier version's working directory open to all, a file (or a
// link) a user outside the practice put under that name is no way back; the advice then
// names the main database's backup. A practice user's file, and root's, are the
// practice's; a link is nobody's copy. The station hands in its archive from before the
// round, which is refused with the advice.
TEST_F(MldrRoundsDb, OnlyACopyAPracticeRunKeptIsNamedAsAStationsWayBack) {
  constexpr unsigned kPracticeGroup = 4342, kPracticeUser = 4343, kOutsider = 4345;
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string kept = Work("ARCHIV/Dodano_PC1.zip");
  ASSERT_TRUE(fs::is_regular_file(kept));
  const std::string copy = dir_.File("kept-copy.zip");
  fs::copy_file(kept, copy);
  // The practice's group on the working directory; the archive open to all, as an earlier
  // version made it.
  ASSERT_EQ(::chown(Work("").c_str(), static_cast<uid_t>(-1), kPracticeGroup), 0);
  ASSERT_EQ(::chown(Work("ARCHIV").c_str(), static_cast<uid_t>(-1), kPracticeGroup), 0);
  fs::copy_file(dir_.File("media1/stanice1.old"), Medium(1), fs::copy_options::overwrite_existing);
  const std::string main_backup = dir_.File("zaloha/Pelvar.gbk");
  const struct {
    const char* what;
    bool link;
    unsigned owner, group;
    bool named;
    mode_t archive = 01777;
  } rows[] = {
      {"the copy a run kept (root's)", false, 0, 0, true},
      {"a practice user's copy", false, kPracticeUser, kPracticeGroup, true},
      {"an outsider's file", false, kOutsider, kOutsider, false},
      {"a practice user's link to the copy", true, kPracticeUser, kPracticeGroup, false},
      // An archive of the set-group bit open to all gives every file made there its group.
      {"an outsider's file with the group the archive gave it", false, kOutsider, kPracticeGroup, false, 03777},
      {"root's copy in an archive that gives its group", false, 0, kPracticeGroup, true, 03777},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(::chmod(Work("ARCHIV").c_str(), row.archive), 0);
    fs::remove(kept);
    if (row.link) {
      fs::create_symlink(copy, kept);
    } else {
      fs::copy_file(copy, kept);
    }
    ASSERT_EQ(::lchown(kept.c_str(), row.owner, row.group), 0);
    const Round round = PlayRound(1);
    EXPECT_EQ(round.refused, (std::set<int>{0}));
    const std::string file = Work("ARCHIV/Odmitnuto_1_PC1.txt");
    const std::string text = fs::exists(file) ? AnsiToUtf8(ReadFile(file)) : std::string();
    EXPECT_EQ(text.find("uschoval průvodce v souboru " + kept) != std::string::npos, row.named) << text;
    EXPECT_EQ(text.find("průvodce neuschoval. Obnovte na stanici poslední sehraná data praxe, zálohu hlavní databáze " +
                        main_backup) != std::string::npos,
              !row.named)
        << text;
  }
}

// Another practice's station database (tools/practice with another seed: the same keys
// and codes, other names) carries no identity. In the practice's first round, beside a
// station of its own (whose device question is asked and which plays), and in a later
// round under a name main never delivered to and under one it did: the rows tell it
// apart before anything of it is played or asked; the administrator is asked in Czech,
// naming the station and its file, "not played" being the default. Each refused archive
// is kept in the run's archive folder beside a file that names the station, its file,
// the reason and what to do; the run's outcome says stations were left out.
TEST_F(MldrRoundsDb, AnotherPracticesDatabaseIsToldByItsRowsAndKeptWithWhatToDo) {
  const std::string other = dir_.File("stations/other");
  fs::create_directories(other);
  const CommandResult made = GeneratePractice({"--seed", "another practice", "--size", "small", "--main",
                                               other + "/main.fdb", "--station", other + "/st.fdb"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string foreign = other + "/st.fdb";
  const auto asked = [](const Round& round, int n, const std::string& medium) {
    const std::string station = "Databáze stanice \"PC" + std::to_string(n) + "\" (soubor " + medium +
                                ") zřejmě nepochází z této praxe";
    int times = 0;
    for (const std::string& t : round.dialogs) times += t.rfind(station, 0) == 0 && t.find("Přejete si přesto") != std::string::npos;
    EXPECT_EQ(times, 1) << n << "\n" << ::testing::PrintToString(round.dialogs);
  };
  const auto kept = [this](int n) {
    const std::string ident = "PC" + std::to_string(n);
    const std::string copy = Work("ARCHIV/Odmitnuto_" + std::to_string(n) + "_" + ident + "_stanice" + std::to_string(n) + ".zip");
    ASSERT_TRUE(fs::exists(copy)) << copy;
    EXPECT_TRUE(ReadFile(copy) == ReadFile(Medium(n))) << copy;
    const std::string file = Work("ARCHIV/Odmitnuto_" + std::to_string(n) + "_" + ident + ".txt");
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string text = AnsiToUtf8(ReadFile(file));
    for (const std::string& said : {"Stanice \"" + ident + "\" (soubor " + Medium(n) + ") nebyla sehrána",
                                    std::string("zřejmě nepochází z této praxe"), "uschován v souboru " + copy,
                                    std::string("Zkontrolujte, zda je v úvodní tabulce uveden správný soubor")})
      EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
  };

  // Round 1: the practice's own station and another practice's.
  PackPractice("st.fdb", 1);
  Pack(foreign, 2);
  const Round first = PlayRound(2);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  EXPECT_EQ(first.refused, std::set<int>{1});
  ASSERT_FALSE(first.runs.empty());
  for (const EngineRun& r : first.runs) EXPECT_EQ(r.station, 0);
  asked(first, 2, Medium(2));
  kept(2);
  EXPECT_EQ(first.done, "Sehrávání dat bylo dokončeno bez některých stanic.");
  EXPECT_EQ(first.outcome, TFrmMldrMain::roPartial);

  // Round 2: the foreign database under PC1, which main delivered to, and under PC2,
  // which it never did. Nothing is played; main stays as it is.
  Pack(foreign, 1);
  const std::string before = PracticeDump(Main());
  const Round second = PlayRound(2);
  EXPECT_EQ(second.refused, (std::set<int>{0, 1}));
  EXPECT_TRUE(second.runs.empty());
  asked(second, 1, Medium(1));
  asked(second, 2, Medium(2));
  for (const std::string& t : second.dialogs)
    for (const char* wrong : {"už byl sehrán", "nenese označení", "POZOR! Zařízení"})
      EXPECT_EQ(t.find(wrong), std::string::npos) << t;
  kept(1);
  kept(2);
  const std::string after = PracticeDump(Main());
  EXPECT_TRUE(after == before) << PracticeDumpDiff(before, after);
  EXPECT_EQ(second.outcome, TFrmMldrMain::roPartial);
}

// Main deleted a partner under which the station added a patient with a daily record:
// they do not arrive and never can. The delivered database holds no row that names what
// it lacks; the rows are named, with the reason, in the list the run's archive keeps, and
// the last page names that list and says what to do.
TEST_F(MldrRoundsDb, KeptRowsThatCanNeverArriveAreListedNotDelivered) {
  const std::string st = dir_.File("stations/pc1.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  const std::string partner = Q1(st, "select min(ID_PARTNER) as V from PARTNER p where ST is null and ID_PARTNER > 0 "
                                     "and not exists (select 1 from PACIENT a where a.ID_PARTNER = p.ID_PARTNER)");
  const std::string user = Q1(st, "select min(ID_UZIVATEL) as V from UZIVATEL_NEW");
  Exec(st, "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), "
           "'ORPHAN-1', 'Sirotek', " + partner + ", 'I');\n"
           "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_ZALOZIL, ID_MODIFIKOVAL, ID_ORG_JEDNOTKA, DATUM, "
           "CAS, ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) select gen_id(GEN_DENNI_ZAZNAM, 1), ID_PACIENT, " + user + ", " +
           user + ", " + user + ", current_date, '10:00:00', current_date, 'ORPHAN-DZ', 'I' from PACIENT where "
           "PACIENT = 'ORPHAN-1';");
  Exec(Main(), "delete from PARTNER where ID_PARTNER = " + partner + ";");
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT where PACIENT = 'ORPHAN-1'"), "0");
  const std::string delivered = Unpack(1, "delivered.fdb");
  EXPECT_EQ(DanglingCarriedRefs(delivered), std::vector<std::string>{});
  EXPECT_EQ(Q1(delivered, "select count(*) as V from PACIENT where PACIENT = 'ORPHAN-1'"), "0");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'ORPHAN-DZ'"), "0");
  const std::string list = Work("ARCHIV/Nesehratelne_1_PC1.txt");
  ASSERT_TRUE(fs::exists(list));
  const std::string text = AnsiToUtf8(ReadFile(list));
  for (const std::string& named : {std::string("\"PC1\""), std::string("Tabulka PACIENT, sloupec ID_PARTNER"),
                                   std::string("PACIENT=ORPHAN-1"), std::string("Tabulka DENNI_ZAZNAM, sloupec ID_PACIENT"),
                                   std::string("DIAGNOZA_POPIS=ORPHAN-DZ"), std::string("zadejte je na stanici znovu")})
    EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
  EXPECT_EQ(round.done, "Sehrávání dat bylo dokončeno, ale některé záznamy stanic sehrát nelze.");
  EXPECT_NE(round.never_arrive.find(list), std::string::npos) << round.never_arrive;
  EXPECT_NE(round.never_arrive.find("zadejte na stanici znovu"), std::string::npos) << round.never_arrive;
}

// --- Natural keys renamed between rounds ----------------------------------------------

// Renames of main's rows between two rounds, by main, by station "PC1" or by both, while
// the station edits those rows and adds rows under them (the codes and numbers as fresh
// codes; "m", "s": main's and the station's).
struct Renames {
  std::string partner_main, partner_station, partner_both;  // main's partner codes before
  std::string patient_main, document_main, document_both;   // a patient code, document numbers
  std::string partner_main_key, partner_station_key, document_main_key;
  std::string document_items;  // how many items document_main has
};

// Main renames partner_main to "RM-P1", patient_main to "RM-A1", document_main to
// "RM-D1", partner_both to "RM-P3" and document_both to "RM-D2"; the station (st, the
// data main delivered to it) edits partner_main's name and adds patient "RN-1" under it,
// edits patient_main's name and adds a daily record "RN-DZ" to it, changes one item of
// document_main and of document_both (and marks the documents), renames partner_station
// to "RS-P2" and partner_both to "RS-P3", and document_both to "RS-D2".
Renames RenameOnBothSides(const std::string& main, const std::string& st) {
  Renames r;
  const std::string partners =
      "select PARTNER as V from PARTNER where ID_PARTNER > 0 and PARTNER > '' and ST is null order by ID_PARTNER rows ";
  r.partner_main = Q1(st, partners + "1 to 1");
  r.partner_station = Q1(st, partners + "2 to 2");
  r.partner_both = Q1(st, partners + "3 to 3");
  r.patient_main = Q1(st, "select PACIENT as V from PACIENT where ID_PACIENT > 0 and PACIENT > '' and ST is null "
                          "order by ID_PACIENT rows 1");
  const std::string documents =
      "select D.DOKLAD as V from DOKLAD D where D.ST is null and D.DOKLAD > '' and D.ZALOZENI_ZAZNAMU is not null and "
      "(select count(*) from DOKLAD_POLOZKA_FA P where P.ID_DOKLAD = D.ID_DOKLAD and P.ST is null) >= 2 and (select "
      "count(*) from DOKLAD X where X.DOKLAD = D.DOKLAD) = 1 order by D.ID_DOKLAD rows ";
  r.document_main = Q1(st, documents + "1 to 1");
  r.document_both = Q1(st, documents + "2 to 2");
  for (const std::string* v : {&r.partner_main, &r.partner_station, &r.partner_both, &r.patient_main,
                               &r.document_main, &r.document_both})
    EXPECT_FALSE(v->empty());
  r.partner_main_key = Q1(main, "select ID_PARTNER as V from PARTNER where PARTNER = '" + r.partner_main + "'");
  r.partner_station_key = Q1(main, "select ID_PARTNER as V from PARTNER where PARTNER = '" + r.partner_station + "'");
  r.document_main_key = Q1(main, "select ID_DOKLAD as V from DOKLAD where DOKLAD = '" + r.document_main + "'");
  r.document_items = Q1(main, "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + r.document_main_key);
  Exec(main, "update PARTNER set PARTNER = 'RM-P1' where PARTNER = '" + r.partner_main + "';\n"
             "update PARTNER set PARTNER = 'RM-P3' where PARTNER = '" + r.partner_both + "';\n"
             "update PACIENT set PACIENT = 'RM-A1' where PACIENT = '" + r.patient_main + "';\n"
             "update DOKLAD set DOKLAD = 'RM-D1' where DOKLAD = '" + r.document_main + "';\n"
             "update DOKLAD set DOKLAD = 'RM-D2' where DOKLAD = '" + r.document_both + "';");
  const auto item_of = [](const std::string& number, const std::string& text) {
    return "update DOKLAD_POLOZKA_FA set TEXT = '" + text + "', ST = 'U' where ID_DOKLAD_POLOZKA = (select "
           "min(P.ID_DOKLAD_POLOZKA) from DOKLAD_POLOZKA_FA P join DOKLAD D on D.ID_DOKLAD = P.ID_DOKLAD where "
           "D.DOKLAD = '" + number + "');\n";
  };
  Exec(st, "update PARTNER set PARTNER_NAZEV = 'RN název stanice', ST = 'U' where PARTNER = '" + r.partner_main +
               "';\n"
               "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) select gen_id(GEN_PACIENT, 1), 'RN-1', "
               "'Nový pod přejmenovaným', ID_PARTNER, 'I' from PARTNER where PARTNER = '" + r.partner_main + "';\n"
               "update PACIENT set JMENO = 'RN Micka', ST = 'U' where PACIENT = '" + r.patient_main + "';\n"
               "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, ID_DOKLAD, DATUM, CAS, "
               "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) select gen_id(GEN_DENNI_ZAZNAM, 1), ID_PACIENT, -1, -1, "
               "'2026-06-14', '09:30:00', '2026-06-14', 'RN-DZ', 'I' from PACIENT where PACIENT = '" +
               r.patient_main + "';\n" + item_of(r.document_main, "RN položka") +
               "update DOKLAD set ST = 'U' where DOKLAD = '" + r.document_main + "';\n" +
               item_of(r.document_both, "RN položka 2") +
               "update DOKLAD set DOKLAD = 'RS-D2', ST = 'U' where DOKLAD = '" + r.document_both + "';\n"
               "update PARTNER set PARTNER = 'RS-P2', ST = 'U' where PARTNER = '" + r.partner_station + "';\n"
               "update PARTNER set PARTNER = 'RS-P3', ST = 'U' where PARTNER = '" + r.partner_both + "';");
  return r;
}

// What main holds after the round that played RenameOnBothSides: a station edit of a row
// main renamed is in main's row, with what the station added under it; a station's own
// rename renames main's row; a row both renamed is not played, main keeps its own.
void ExpectRenamesPlayed(const std::string& main, const Renames& r) {
  const auto count = [&main](const std::string& table, const std::string& column, const std::string& value) {
    return Q1(main, "select count(*) as V from " + table + " where " + column + " = '" + value + "'");
  };
  for (const std::string& gone : {r.partner_main, r.partner_station, r.partner_both, std::string("RS-P3")})
    EXPECT_EQ(count("PARTNER", "PARTNER", gone), "0") << gone;
  EXPECT_EQ(count("PACIENT", "PACIENT", r.patient_main), "0");
  for (const std::string& gone : {r.document_main, r.document_both, std::string("RS-D2")})
    EXPECT_EQ(count("DOKLAD", "DOKLAD", gone), "0") << gone;
  EXPECT_EQ(Q1(main, "select ID_PARTNER || ' ' || PARTNER_NAZEV as V from PARTNER where PARTNER = 'RM-P1'"),
            r.partner_main_key + " RN název stanice");
  EXPECT_EQ(Q1(main, "select count(*) as V from PACIENT c join PARTNER p on p.ID_PARTNER = c.ID_PARTNER where "
                     "c.PACIENT = 'RN-1' and p.PARTNER = 'RM-P1'"),
            "1");
  EXPECT_EQ(Q1(main, "select JMENO as V from PACIENT where PACIENT = 'RM-A1'"), "RN Micka");
  EXPECT_EQ(Q1(main, "select count(*) as V from DENNI_ZAZNAM d join PACIENT c on c.ID_PACIENT = d.ID_PACIENT where "
                     "d.DIAGNOZA_POPIS = 'RN-DZ' and c.PACIENT = 'RM-A1'"),
            "1");
  EXPECT_EQ(Q1(main, "select ID_DOKLAD as V from DOKLAD where DOKLAD = 'RM-D1'"), r.document_main_key);
  EXPECT_EQ(count("DOKLAD_POLOZKA_FA", "ID_DOKLAD", r.document_main_key), r.document_items);
  EXPECT_EQ(Q1(main, "select count(*) as V from DOKLAD_POLOZKA_FA where TEXT = 'RN položka' and ID_DOKLAD = " +
                         r.document_main_key),
            "1");
  EXPECT_EQ(count("DOKLAD_POLOZKA_FA", "TEXT", "RN položka 2"), "0");
  EXPECT_EQ(Q1(main, "select ID_PARTNER as V from PARTNER where PARTNER = 'RS-P2'"), r.partner_station_key);
  EXPECT_EQ(count("PARTNER", "PARTNER", "RM-P3"), "1");
  EXPECT_EQ(count("DOKLAD", "DOKLAD", "RM-D2"), "1");
  for (const std::string& twice : NaturalKeysTwice(main)) ADD_FAILURE() << "main holds twice: " << twice;
}

// The rows both sides renamed are listed in the station's log, with what to do, and the
// run does not end as complete.
void ExpectBothRenamedListed(const std::string& log, int outcome) {
  for (const char* said : {"Přeskočeno        : PARTNER, ", "Přeskočeno        : DOKLAD, ", "'RS-P3'", "'RS-D2'",
                           "Co dělat: rozhodněte, který údaj platí"})
    EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
  EXPECT_EQ(outcome, TFrmMldrMain::roIncomplete);
}

TEST_F(MldrRoundsDb, NaturalKeysRenamedByMainOrTheStationPlayIntoMainsRows) {
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string st = Unpack(1, "renames_pc1.fdb");
  const Renames renames = RenameOnBothSides(Main(), st);
  Pack(st, 1);
  const std::string patients = Q1(Main(), "select count(*) as V from PACIENT");
  const std::string partners = Q1(Main(), "select count(*) as V from PARTNER");
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished);
  ExpectRenamesPlayed(Main(), renames);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER"), partners);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT"), std::to_string(std::stoi(patients) + 1));
  ExpectBothRenamedListed(AnsiToUtf8(ReadFile(Work("ARCHIV/Import_1_PC1.txt"))), round.outcome);
  // The delivery holds main's rows, and the rows both renamed marked as the station had
  // them, to be played again once one side puts its key right.
  const std::string delivered = Unpack(1, "renames_back.fdb");
  for (const std::string& twice : NaturalKeysTwice(delivered)) ADD_FAILURE() << "the delivery holds twice: " << twice;
  EXPECT_EQ(Q1(delivered, "select ST as V from PARTNER where PARTNER = 'RS-P3'"), "U");
  EXPECT_EQ(Q1(delivered, "select ST as V from DOKLAD where DOKLAD = 'RS-D2'"), "U");
  EXPECT_EQ(Q1(delivered, "select PARTNER_NAZEV as V from PARTNER where PARTNER = 'RM-P1'"), "RN název stanice");
}

// --- The life of a practice ---------------------------------------------------------------

// A short life among the database tests: two rounds with the checks of every round (the
// longer lives are in MldrLife_lifetest.cpp, label life).
class MldrLifeDb : public LifeRoundsDb {};

// The real practice's data (tools/practice --real: times to the tenth of a millisecond,
// codes and names with blanks around them, Czech letters in codes, texts at their
// column's full length, null references, rows and edits of main's other writers): two
// stations play with the checks of every round, and the data delivery gave back plays
// again without writing anything.
TEST_F(MldrLifeDb, ARealPracticePlaysAndItsDeliveriesPlayAgainWithoutAChange) {
  PlayPractice::CopyTo("main.fdb", Main(), true);
  {
    SCOPED_TRACE("round 1");
    const std::string st1 = dir_.File("stations/real_pc1.fdb"), st2 = dir_.File("stations/real_pc2.fdb");
    PlayPractice::CopyTo("st.fdb", st1, true);
    PlayPractice::CopyTo("st624.fdb", st2, true);
    Pack(st1, 1);
    Pack(st2, 2);
    auto sweep = Sweep({st1, st2});
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    for (const EngineRun& r : round.runs) EXPECT_GT(r.saved, 0) << "PC" << r.station + 1;
    EXPECT_EQ(NaturalKeysHeldTwice(Main()), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("round 2, no change");
    const std::string before = PracticeDump(Main());
    auto sweep = Sweep({Unpack(1, "real_r2_pc1.fdb"), Unpack(2, "real_r2_pc2.fdb")});
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    ExpectNothingWritten(round);
    const std::string after = PracticeDump(Main());
    EXPECT_TRUE(after == before) << PracticeDumpDiff(before, after);
  }
}

// --- The journal delivered ------------------------------------------------------------

// What a journal row names, told the same way in every database: the code of the record
// (documents by number and type, daily records and items by their parents' codes and their
// times), elsewhere a hash of the record's own values (no keys, no change mark, no column
// the play rewrites by design).
std::string JournalIdentity(const std::string& table, const PlaySchema& schema) {
  static const std::map<std::string, std::string> codes = [] {
    const std::string patient = "(select p.PACIENT from PACIENT p where p.ID_PACIENT = x.ID_PACIENT)";
    const std::string document = "(select d.DOKLAD||'/'||d.TYP_DOKLADU from DOKLAD d where d.ID_DOKLAD = x.ID_DOKLAD)";
    const std::string item = document + "||'/'||x.VARIANTA||'/'||x.ZALOZENI_ZAZNAMU||'/'||x.CAS";
    return std::map<std::string, std::string>{
        {"PACIENT", "x.PACIENT"},
        {"ZARIZENI", "x.ID_ZARIZENI"},  // a facility is known by its number
        {"CENIK", "x.CENIK"},
        {"PRISTUPOVA_PRAVA", "x.NAZEV"},
        {"OBRAZOVA_DOKUMENTACE", patient + "||'/'||x.NAZEV||'/'||upper(x.TYP_SOUBORU)||'/'||x.ZALOZENI_ZAZNAMU"},
        {"PARTNER", "x.PARTNER"},
        {"VARIANTA", "x.VARIANTA"},
        {"DOKLAD", "x.DOKLAD||'/'||x.TYP_DOKLADU"},
        {"DENNI_ZAZNAM", patient + "||'/'||x.DATUM||'/'||x.CAS"},
        {"PRIPAD", patient + "||'/'||x.PRIPAD"},
        {"DOKLAD_POLOZKA_FA", item},
        {"DOKLAD_POLOZKA_PD", item},
        {"DOKLAD_POLOZKA_UM", item},
        {"DOKLAD_POLOZKA_SK", item},
        {"DOKLAD_POLOZKA_BV", item},
    };
  }();
  const auto code = codes.find(table);
  if (code != codes.end()) return "coalesce(cast(" + code->second + " as varchar(200)), '-')";
  static const std::set<std::string> rewritten = {"PRIPAD.AKTIVNI", "POHLAVI.SAMEC", "POHLAVI.KASTRAT",
                                                  "DOKLAD_POLOZKA_SK.UZAVERKA", "DOKLAD_POLOZKA_UZ.TYP_POHYBU"};
  const PlaySchema::Table& t = schema.tables.at(table);
  std::string expr;
  for (const std::string& c : t.columns) {
    if (c == "ST" || c.rfind("ID", 0) == 0 || (c.size() > 4 && c.substr(c.size() - 4) == "_NEW")) continue;
    if (rewritten.count(table + "." + c)) continue;
    const std::string v = t.text.count(c)     ? "trim(trailing from x.\"" + c + "\")"
                          : t.floats.count(c) ? "round(x.\"" + c + "\", 4)"
                                              : "x.\"" + c + "\"";
    expr += (expr.empty() ? "" : "||'|'||") + std::string("coalesce(cast(hash(" + v + ") as varchar(24)), 'N')");
  }
  return expr.empty() ? "'-'" : "cast(hash(" + expr + ") as varchar(24))";
}

// The column a journal row's ID_ZAZNAM holds for a table: the first column of its
// primary key; LAB_VAZBY is journalled under ID_POLOZKA_ZADANKY.
std::string JournalKey(const std::string& table, const PlaySchema& schema) {
  if (table == "LAB_VAZBY") return "ID_POLOZKA_ZADANKY";
  const auto it = schema.tables.find(table);
  return it == schema.tables.end() ? std::string() : it->second.key;
}

struct JournalView {
  std::map<std::string, std::pair<std::string, std::string>> rows;  // ID_ZURNAL -> (TABULKA, ID_ZAZNAM)
  std::map<std::string, std::map<std::string, std::set<std::string>>> named;  // table -> key -> identities
  std::map<std::string, std::map<std::string, std::string>> marks;             // table -> key -> ST
};

// The journal of db and the identities of the records its rows name (every record of
// the tables its journal names, with all_rows), and the change marks of those records.
JournalView ReadJournal(const std::string& db, const std::set<std::string>& of_tables = {}) {
  JournalView j;
  const PlaySchema schema = PlaySchema::Read(db);
  const auto rows = KeyedValues(db, {{"J", "select 'J' as T, cast(ID_ZURNAL as varchar(20)) as K, trim(TABULKA)||'|'||"
                                           "coalesce(cast(ID_ZAZNAM as varchar(20)), '') as V from ZURNAL"}});
  std::set<std::string> tables = of_tables;
  const bool all_rows = !of_tables.empty();
  if (!all_rows && rows.count("J")) {
    for (const auto& [id, v] : rows.at("J")) {
      const size_t bar = v.find('|');
      j.rows[id] = {v.substr(0, bar), v.substr(bar + 1)};
      tables.insert(v.substr(0, bar));
    }
  }
  std::vector<std::pair<std::string, std::string>> selects;
  for (const std::string& t : tables) {
    const std::string key = JournalKey(t, schema);
    if (key.empty()) continue;
    if (!schema.Has(t)) continue;
    const std::string where =
        all_rows ? "" : " where x." + key + " in (select z.ID_ZAZNAM from ZURNAL z where z.TABULKA = '" + t + "')";
    selects.push_back({t, "select '" + t + "' as T, cast(x." + key + " as varchar(20)) as K, " +
                              JournalIdentity(t, schema) + " as V from " + t + " x" + where});
    if (schema.HasColumn(t, "ST"))
      selects.push_back({"ST:" + t, "select 'ST:" + t + "' as T, cast(x." + key + " as varchar(20)) as K, "
                                    "coalesce(x.ST, '-') as V from " + t + " x" + where});
  }
  for (const auto& [t, keys] : KeyedValues(db, selects)) {
    if (t.rfind("ST:", 0) == 0) {
      for (const auto& [k, v] : keys) j.marks[t.substr(3)][k] = v;
      continue;
    }
    for (const auto& [k, v] : keys) {
      std::set<std::string>& ids = j.named[t][k];
      for (size_t from = 0;;) {
        const size_t at = v.find(';', from);
        ids.insert(v.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
      }
    }
  }
  return j;
}

TEST_F(MldrRoundsDb, TheDeliveredJournalNamesTheStationsRecordsOrNone) {
  const std::string st = dir_.File("stations/pc1.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  // Main holds two patients the station does not know; the station's new patient has
  // the key of the one and the code of the other, so it is merged onto the other.
  const std::string partner =
      Q1(st, "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER is not null");
  Exec(Main(), "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) values (990031, 'JRN-B', 'Bety', " +
                   partner + ");\ninsert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) values (990033, "
                   "'JRN-A', 'Asta', " + partner + ");");
  Exec(st, "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (990031, 'JRN-A', 'Asta', " +
               partner + ", 'I');");
  // Main's items get keys the station's new items do not have.
  Exec(Main(), "select gen_id(GEN_DOKLAD_POLOZKA, 100) from RDB$DATABASE;");
  Pack(st, 1);
  const JournalView before = ReadJournal(st);
  std::set<std::string> tables;
  for (const auto& [t, keys] : before.named) tables.insert(t);
  const JournalView main_before = ReadJournal(Main(), tables);
  ASSERT_EQ(before.named.at("PACIENT").at("990031"), (std::set<std::string>{"JRN-A"}));

  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished);
  ExpectNoErrorBox(round);
  const std::string delivered = Unpack(1, "delivered.fdb");
  const JournalView after = ReadJournal(delivered);

  // Row for row: the record the station named, or none.
  std::map<std::string, int> moved;
  for (const auto& [id, row] : before.rows) {
    const auto& [table, key] = row;
    const auto d = after.rows.find(id);
    if (d == after.rows.end() || d->second.second.empty()) continue;
    EXPECT_EQ(d->second.first, table) << "ZURNAL " << id;
    const std::string& new_key = d->second.second;
    if (new_key != key) ++moved[table];
    static const std::set<std::string> none;
    const auto identities = [](const JournalView& j, const std::string& t, const std::string& k) -> const std::set<std::string>& {
      const auto tt = j.named.find(t);
      if (tt == j.named.end()) return none;
      const auto kk = tt->second.find(k);
      return kk == tt->second.end() ? none : kk->second;
    };
    const std::set<std::string>& was = identities(before, table, key);
    const std::set<std::string>& is = identities(after, table, new_key);
    // A row the station changed ("U") that was not played over main's is main's record
    // of that key as main had it.
    const auto mark = before.marks.find(table);
    const bool changed = mark != before.marks.end() && mark->second.count(key) && mark->second.at(key) == "U";
    if (changed && new_key == key && !is.empty() && is == identities(main_before, table, key)) continue;
    if (was.empty()) {
      EXPECT_TRUE(is.empty()) << "ZURNAL " << id << ": " << table << " " << key
                              << " names no record at the station, " << new_key << " one in the delivery";
    } else {
      EXPECT_TRUE(std::includes(is.begin(), is.end(), was.begin(), was.end()))
          << "ZURNAL " << id << ": " << table << " " << key << " (" << *was.begin() << ") became " << new_key << " ("
          << (is.empty() ? std::string("none") : *is.begin()) << ")";
    }
  }
  // The merged patient names main's patient of its code; the documents, daily records
  // and items of the memory import that main keys differently were followed too.
  for (const auto& [id, row] : before.rows) {
    if (row.first == "PACIENT" && row.second == "990031" && after.rows.count(id)) {
      EXPECT_EQ(after.rows.at(id).second, "990033") << "ZURNAL " << id;
    }
  }
  for (const char* t : {"PACIENT", "DOKLAD", "DENNI_ZAZNAM"}) EXPECT_GT(moved[t], 0) << t;
  EXPECT_GT(moved["DOKLAD_POLOZKA_FA"] + moved["DOKLAD_POLOZKA_PD"] + moved["DOKLAD_POLOZKA_UM"] +
                moved["DOKLAD_POLOZKA_SK"],
            0);
}

}  // namespace
}  // namespace pelvar::test
