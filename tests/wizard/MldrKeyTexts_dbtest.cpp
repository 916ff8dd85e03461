// Rows whose key texts look unusual, through the whole wizard (preparation, Start,
// finishing with delivery) on the small practice of tools/practice, the station without
// marks of its own and the rows that show each case added by SQL, as main's other
// writers or an earlier delivery would have left them:
// - times with a fourth decimal of a second (a daily record, a document item, a
//   laboratory head): the station's edit plays into main's row, which keeps its time;
// - codes, case names and inner parts of keys with a leading blank: the row that names
//   them finds them;
// - a new patient whose default case main refuses: told in one Czech line, and given its
//   case once main takes it;
// - two animal transfers of one partner sharing a serial number on different days: a
//   new animal lands under its own transfer;
// - a station's rename of a partner to the code main holds with a blank before it: held
//   and named, as a rename to any code main has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rounds_fixture.h"

namespace pelvar::test {
namespace {

class MldrKeyTextsDb : public MldrRoundsDb {
 protected:
  void SetUp() override {
    MldrRoundsDb::SetUp();
    PlayPractice::CopyTo("st_unmarked.fdb", St());
  }
  std::string St() const { return dir_.File("stations/st.fdb"); }

  // Runs script on main and on the station: rows both hold, as a delivery left them.
  void Both(const std::string& script) {
    Exec(Main(), script);
    Exec(St(), script);
  }

  // The log lines (of every station) that hold text.
  static std::vector<std::string> LinesWith(const Round& round, const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& log : round.logs) {
      size_t at = 0;
      while (at < log.size()) {
        const size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (line.find(text) != std::string::npos) lines.push_back(line);
        at = end + 1;
      }
    }
    return lines;
  }
};

// Main's rows carry times with tenths of a millisecond; the station edits each of them.
// Each edit arrives in main's row (no second row), and the time stays as main held it.
TEST_F(MldrKeyTextsDb, RowsTimedToATenthOfAMillisecondTakeTheStationsEdits) {
  const std::string dz = Q1(St(), "select min(ID_DENNI_ZAZNAM) as V from DENNI_ZAZNAM D join PACIENT P on "
                                  "P.ID_PACIENT = D.ID_PACIENT where P.PACIENT > '' and D.DATUM is not null");
  const std::string item =
      Q1(St(), "select min(I.ID_DOKLAD_POLOZKA) as V from DOKLAD_POLOZKA_FA I join DOKLAD D on D.ID_DOKLAD = "
               "I.ID_DOKLAD where D.DOKLAD > '' and I.ZALOZENI_ZAZNAMU is not null and I.VARIANTA > ''");
  const std::string lab = Q1(St(), "select min(L.ID_LABVH) as V from LABVH L join PACIENT P on P.ID_PACIENT = "
                                   "L.ID_PACIENT where P.PACIENT > '' and L.DATUM is not null");
  ASSERT_FALSE(dz.empty());
  ASSERT_FALSE(item.empty());
  ASSERT_FALSE(lab.empty());
  Both("update DENNI_ZAZNAM set CAS = '10:20:30.1234' where ID_DENNI_ZAZNAM = " + dz + ";\n"
       "update DOKLAD_POLOZKA_FA set CAS = '11:21:31.5678' where ID_DOKLAD_POLOZKA = " + item + ";\n"
       "update LABVH set CAS = '12:22:32.0009' where ID_LABVH = " + lab + ";");
  Exec(St(), "update DENNI_ZAZNAM set DIAGNOZA_POPIS = 'CAS-ZMENA', ST = 'U' where ID_DENNI_ZAZNAM = " + dz + ";\n"
             "update DOKLAD_POLOZKA_FA set TEXT = 'CAS-ZMENA', MNOZSTVI = 7, ST = 'U' where ID_DOKLAD_POLOZKA = " +
                 item + ";\n"
             "update LABVH set LABORATOR = 'CAS-ZMENA', ST = 'U' where ID_LABVH = " + lab + ";");
  const std::string counts = "select (select count(*) from DENNI_ZAZNAM) || ' ' || (select count(*) from "
                             "DOKLAD_POLOZKA_FA) || ' ' || (select count(*) from LABVH) as V from RDB$DATABASE";
  const std::string before = Q1(Main(), counts);
  Pack(St(), 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), counts), before) << round.logs[0];
  EXPECT_EQ(Q1(Main(), "select DIAGNOZA_POPIS || ' ' || cast(CAS as varchar(13)) as V from DENNI_ZAZNAM where "
                       "ID_DENNI_ZAZNAM = " + dz),
            "CAS-ZMENA 10:20:30.1234");
  EXPECT_EQ(Q1(Main(), "select cast(TEXT as varchar(20)) || ' ' || cast(MNOZSTVI as integer) || ' ' || cast(CAS as "
                       "varchar(13)) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = " + item),
            "CAS-ZMENA 7 11:21:31.5678");
  EXPECT_EQ(Q1(Main(), "select LABORATOR || ' ' || cast(CAS as varchar(13)) as V from LABVH where ID_LABVH = " + lab),
            "CAS-ZMENA 12:22:32.0009");
  EXPECT_EQ(NaturalKeysHeldTwice(Main()), std::vector<std::string>{});
}

// A new partner " LB1" (it arrives as "LB1") named by a new document, and a new case
// " Kulhani" of a patient main has, named by a new daily record: the document finds the
// partner, the daily record its case.
TEST_F(MldrKeyTextsDb, CodesWithALeadingBlankAreFoundByTheRowsThatNameThem) {
  const std::string patient =
      Q1(St(), "select min(ID_PACIENT) as V from PACIENT where PACIENT > '' and ID_PARTNER > 0");
  const std::string code = Q1(St(), "select PACIENT as V from PACIENT where ID_PACIENT = " + patient);
  Exec(St(),
       "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (gen_id(GEN_PARTNER, 1), ' LB1', "
       "'Mezera před kódem', 'I');\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, CAS, "
       "ST) select gen_id(GEN_DOKLAD, 1), 'LB-D1', 'FA', 1110, PARTNER, ID_PARTNER, '2026-06-14', '10:00:00', 'I' from "
       "PARTNER where PARTNER = ' LB1';\n"
       "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU, ST) values (gen_id(GEN_PRIPAD, 1), " +
           patient + ", ' Kulhani', 'N', '2026-06-14', 'I');\n"
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, PRIPAD, ID_DOKLAD, DATUM, CAS, "
       "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) select gen_id(GEN_DENNI_ZAZNAM, 1), ID_PACIENT, ID_PRIPAD, PRIPAD, -1, "
       "'2026-06-14', '12:00:00', '2026-06-14', 'LB-DZ', 'I' from PRIPAD where PRIPAD = ' Kulhani';");
  Pack(St(), 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(LinesWith(round, "nenalezen"), std::vector<std::string>{});
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where trim(PARTNER) = 'LB1'"), "1");
  EXPECT_EQ(Q1(Main(), "select trim(P.PARTNER) as V from DOKLAD D join PARTNER P on P.ID_PARTNER = D.ID_PARTNER "
                       "where D.DOKLAD = 'LB-D1'"),
            "LB1");
  EXPECT_EQ(Q1(Main(), "select trim(C.PRIPAD) || ' ' || X.PACIENT as V from DENNI_ZAZNAM D join PRIPAD C on "
                       "C.ID_PRIPAD = D.ID_PRIPAD join PACIENT X on X.ID_PACIENT = C.ID_PACIENT where "
                       "D.DIAGNOZA_POPIS = 'LB-DZ'"),
            "Kulhani " + code);
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from DOKLAD where ST is not null"), "0") << round.logs[0];
}

// A key of several texts whose inner part has a blank before it: the station's new
// transfer with the serial number " S7" (it arrives as "S7") and a new animal under it, and
// main's transfer " S8" (another writer's) that the station's new animal names. Each
// animal finds its transfer.
TEST_F(MldrKeyTextsDb, AnInnerKeyPartWithALeadingBlankIsFoundByTheRowsThatNameIt) {
  const std::string partner = Q1(St(), "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER > ''");
  Both("insert into PREMISTENI_ZVIRETE (ID_PREMISTENI_ZVIRETE, ID_PARTNER, PORADOVE_CISLO, DATUM, MISTO_URCENI) "
       "values (990008, " + partner + ", ' S8', '2026-03-01', 'Hlavní');");
  Exec(St(), "insert into PREMISTENI_ZVIRETE (ID_PREMISTENI_ZVIRETE, ID_PARTNER, PORADOVE_CISLO, DATUM, MISTO_URCENI, "
             "ST) values (gen_id(GEN_PREMISTENI_ZVIRETE, 1), " + partner + ", ' S7', '2026-03-02', 'Stanice', 'I');\n"
             "insert into PREMISTENI_ZVIRETE_ZVI (ID_PREMISTENI_ZVIRETE_ZVI, ID_PREMISTENI_ZVIRETE, "
             "IDENTIFIKACNI_CISLO, DRUH, ST) select gen_id(GEN_PREMISTENI_ZVIRETE_ZVI, 1), ID_PREMISTENI_ZVIRETE, "
             "'CZ-7', 'koza', 'I' from PREMISTENI_ZVIRETE where PORADOVE_CISLO = ' S7';\n"
             "insert into PREMISTENI_ZVIRETE_ZVI (ID_PREMISTENI_ZVIRETE_ZVI, ID_PREMISTENI_ZVIRETE, "
             "IDENTIFIKACNI_CISLO, DRUH, ST) values (gen_id(GEN_PREMISTENI_ZVIRETE_ZVI, 1), 990008, 'CZ-8', 'koza', "
             "'I');");
  Pack(St(), 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), "select cast(list(Z.IDENTIFIKACNI_CISLO || '/' || T.MISTO_URCENI, ' ') as varchar(200)) as V "
                       "from (select * from PREMISTENI_ZVIRETE_ZVI order by IDENTIFIKACNI_CISLO) Z join "
                       "PREMISTENI_ZVIRETE T on T.ID_PREMISTENI_ZVIRETE = Z.ID_PREMISTENI_ZVIRETE where "
                       "Z.IDENTIFIKACNI_CISLO in ('CZ-7', 'CZ-8')"),
            "CZ-7/Stanice CZ-8/Hlavní") << round.logs[0];
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from PREMISTENI_ZVIRETE_ZVI where ST is not null"), "0")
      << round.logs[0];
}

// Keys whose parts are joined by a backslash, an inner part written by another writer of
// main's with a blank before it (a picture " Snímek", a laboratory head " Krev"), held alike
// by main and the station: the station's edit of the picture plays into main's row, and
// its new item of the head finds the head.
TEST_F(MldrKeyTextsDb, BackslashKeyPartsWithALeadingBlankAreFound) {
  const std::string picture =
      Q1(St(), "select min(O.ID_OBRAZOVA_DOKUMENTACE) as V from OBRAZOVA_DOKUMENTACE O join PACIENT P on "
               "P.ID_PACIENT = O.ID_PACIENT where P.PACIENT > '' and O.ZALOZENI_ZAZNAMU is not null");
  const std::string lab = Q1(St(), "select min(L.ID_LABVH) as V from LABVH L join PACIENT P on P.ID_PACIENT = "
                                   "L.ID_PACIENT where P.PACIENT > '' and L.DATUM is not null");
  ASSERT_FALSE(picture.empty());
  ASSERT_FALSE(lab.empty());
  Both("update OBRAZOVA_DOKUMENTACE set NAZEV = ' Snímek' where ID_OBRAZOVA_DOKUMENTACE = " + picture + ";\n"
       "update LABVH set NAZEV = ' Krev' where ID_LABVH = " + lab + ";");
  Exec(St(), "update OBRAZOVA_DOKUMENTACE set POPIS = 'LB-POPIS', ST = 'U' where ID_OBRAZOVA_DOKUMENTACE = " + picture +
                 ";\n"
                 "insert into LABVD (ID_LABVH, ID_LABVD, KOD, VYSLEDEK, ST) values (" + lab + ", 9901, 'LB-K', '42', 'I');");
  const std::string counts = "select (select count(*) from OBRAZOVA_DOKUMENTACE) || ' ' || (select count(*) from "
                             "LABVH) as V from RDB$DATABASE";
  const std::string before = Q1(Main(), counts);
  Pack(St(), 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(LinesWith(round, "LABVH"), std::vector<std::string>{});
  EXPECT_EQ(Q1(Main(), counts), before) << round.logs[0];
  EXPECT_EQ(Q1(Main(), "select trim(NAZEV) || '/' || POPIS as V from OBRAZOVA_DOKUMENTACE where "
                       "ID_OBRAZOVA_DOKUMENTACE = " + picture),
            "Snímek/LB-POPIS") << round.logs[0];
  EXPECT_EQ(Q1(Main(), "select trim(H.NAZEV) || '/' || D.VYSLEDEK as V from LABVD D join LABVH H on H.ID_LABVH = "
                       "D.ID_LABVH where D.KOD = 'LB-K'"),
            "Krev/42") << round.logs[0];
  EXPECT_EQ(Q1(Played(1), "select (select count(*) from OBRAZOVA_DOKUMENTACE where ST is not null) + (select count(*) "
                          "from LABVD where ST is not null) as V from RDB$DATABASE"),
            "0") << round.logs[0];
}

// Main's partner " KT-X1" (another writer's code, with a blank before it; the delivery
// carries it as "KT-X1"); the station renames another partner of the delivery to
// "KT-X1", which by the rule of every look-up is the first partner's code: the rename is
// held and named, main keeps one partner of that code and the other as it was.
TEST_F(MldrKeyTextsDb, ARenameToACodeMainHoldsWithABlankBeforeItIsHeld) {
  const std::string pick = "select ID_PARTNER as V from PARTNER x where ID_PARTNER > 0 and PARTNER > '' and (select "
                           "count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1 order by ID_PARTNER rows ";
  const std::string owner = Q1(Main(), pick + "1 to 1");
  const std::string renamed = Q1(Main(), pick + "2 to 2");
  ASSERT_FALSE(owner.empty());
  ASSERT_FALSE(renamed.empty());
  const std::string code = Q1(Main(), "select PARTNER as V from PARTNER where ID_PARTNER = " + renamed);
  const std::string name = Q1(Main(), "select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + renamed);
  Exec(Main(), "update PARTNER set PARTNER = ' KT-X1' where ID_PARTNER = " + owner + ";");
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string st = Unpack(1, "renamed.fdb");
  Exec(st, "update PARTNER set PARTNER = 'KT-X1', PARTNER_NAZEV = 'KT jméno', ST = 'U' where ID_PARTNER = " + renamed +
               ";");
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete) << round.logs[0];
  EXPECT_EQ(Q1(Main(), "select cast(list(ID_PARTNER) as varchar(100)) as V from PARTNER where trim(PARTNER) = "
                       "'KT-X1'"),
            owner);
  EXPECT_EQ(Q1(Main(), "select PARTNER || '|' || PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + renamed),
            code + "|" + name);
  const std::vector<std::string> held = LinesWith(round, "už má jiný záznam");
  ASSERT_EQ(held.size(), 1u) << round.logs[0];
  for (const char* part : {"Přeskočeno", "PARTNER, ", "'KT-X1'"})
    EXPECT_NE(held[0].find(part), std::string::npos) << part << "\n" << held[0];
  EXPECT_EQ(LinesWith(round, "Změněno           : PARTNER, " + renamed + " "), std::vector<std::string>{});
  EXPECT_EQ(NaturalKeysHeldTwice(Main()), std::vector<std::string>{});
  // The delivery carries the held rename back under main's key, beside main's partner of
  // that code: one of them without it, so that the station finds one partner per code.
  const std::string delivered = Unpack(1, "delivered.fdb");
  EXPECT_EQ(NaturalKeysHeldTwice(delivered), std::vector<std::string>{});
}

// A new patient while main refuses its default case (a trigger of main's breaks the row):
// the log says so on one line in Czech; the next round, main taking the case again, the
// patient gets it, once.
TEST_F(MldrKeyTextsDb, APatientWhoseDefaultCaseMainRefusedGetsItInALaterRound) {
  const std::string partner = Q1(St(), "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER > ''");
  Exec(St(), "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), "
             "'BEZP-1', 'Bez případu', " + partner + ", 'I');\n"
             "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU, ST) select "
             "gen_id(GEN_PRIPAD, 1), ID_PACIENT, 'Nezařazené návštěvy', 'O', '2026-06-14', 'I' from PACIENT where "
             "PACIENT = 'BEZP-1';");
  const CommandResult r = RunIsql(
      "set term ^ ;\ncreate trigger T_BEZ_PRIPADU for PRIPAD before insert as begin if (exists (select 1 from "
      "PACIENT where ID_PACIENT = new.ID_PACIENT and PACIENT = 'BEZP-1')) then new.ID_PRIPAD = null; end^\n"
      "set term ; ^\ncommit;\n",
      Main());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  Pack(St(), 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  // The patient's line says it is written and its default case is not, and why.
  const std::vector<std::string> lines = LinesWith(first, "PACIENT, ");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  for (const char* part : {"BEZP-1", "záznam uložen", "výchozí případ pacienta nezapsán", "hlavní databáze"})
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << "\n" << lines[0];
  // The default case held at the station is told as what it is: the patient is in main,
  // its case comes in a later round.
  const std::vector<std::string> held = LinesWith(first, "PRIPAD, BEZP-1");
  ASSERT_EQ(held.size(), 1u) << first.logs[0];
  for (const char* part : {"pacient 'BEZP-1' je v hlavní databázi", "výchozí případ", "nepřijala", "v dalším kole"})
    EXPECT_NE(held[0].find(part), std::string::npos) << part << "\n" << held[0];
  EXPECT_EQ(held[0].find("není v hlavní databázi"), std::string::npos) << held[0];
  for (const char* foreign : {"ISC ERROR", "STATEMENT", "SQL ERROR", "EREZ", "EIB_", "TREZ", "Exception"})
    EXPECT_EQ(first.logs[0].find(foreign), std::string::npos) << foreign << "\n" << first.logs[0];

  Exec(Main(), "drop trigger T_BEZ_PRIPADU;");
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT where PACIENT = 'BEZP-1'"), "1");
  EXPECT_EQ(Q1(Main(), "select cast(list(C.PRIPAD || '/' || C.AKTIVNI) as varchar(200)) as V from PRIPAD C join "
                       "PACIENT P on P.ID_PACIENT = C.ID_PACIENT where P.PACIENT = 'BEZP-1'"),
            "Nezařazené návštěvy/O") << second.logs[0];
}

// Two transfers of one partner with the serial number "S1", a year apart, in main and at
// the station; the station adds an animal to the later one: it lands under that one.
TEST_F(MldrKeyTextsDb, ANewAnimalLandsUnderItsOwnTransferOfASharedSerialNumber) {
  const std::string partner = Q1(St(), "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER > ''");
  Both("insert into PREMISTENI_ZVIRETE (ID_PREMISTENI_ZVIRETE, ID_PARTNER, PORADOVE_CISLO, DATUM, MISTO_URCENI) "
       "values (990001, " + partner + ", 'S1', '2025-03-01', 'Loni');\n"
       "insert into PREMISTENI_ZVIRETE (ID_PREMISTENI_ZVIRETE, ID_PARTNER, PORADOVE_CISLO, DATUM, MISTO_URCENI) "
       "values (990002, " + partner + ", 'S1', '2026-03-01', 'Letos');\n"
       "insert into PREMISTENI_ZVIRETE_ZVI (ID_PREMISTENI_ZVIRETE_ZVI, ID_PREMISTENI_ZVIRETE, IDENTIFIKACNI_CISLO, "
       "DRUH) values (990001, 990001, 'CZ-1', 'skot');");
  Exec(St(), "insert into PREMISTENI_ZVIRETE_ZVI (ID_PREMISTENI_ZVIRETE_ZVI, ID_PREMISTENI_ZVIRETE, "
             "IDENTIFIKACNI_CISLO, DRUH, ST) values (gen_id(GEN_PREMISTENI_ZVIRETE_ZVI, 1), 990002, 'CZ-2', 'skot', "
             "'I');\n"
             "insert into PREMISTENI_ZVIRETE_ZVI (ID_PREMISTENI_ZVIRETE_ZVI, ID_PREMISTENI_ZVIRETE, "
             "IDENTIFIKACNI_CISLO, DRUH, ST) values (gen_id(GEN_PREMISTENI_ZVIRETE_ZVI, 1), 990002, 'CZ-1', 'ovce', "
             "'I');");
  Pack(St(), 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), "select cast(list(Z.IDENTIFIKACNI_CISLO || '/' || Z.DRUH || '/' || T.MISTO_URCENI, ' ') as "
                       "varchar(200)) as V from "
                       "(select * from PREMISTENI_ZVIRETE_ZVI order by IDENTIFIKACNI_CISLO, DRUH) Z join "
                       "PREMISTENI_ZVIRETE T on T.ID_PREMISTENI_ZVIRETE = Z.ID_PREMISTENI_ZVIRETE where "
                       "T.PORADOVE_CISLO = 'S1' and T.ID_PARTNER = " + partner),
            "CZ-1/ovce/Letos CZ-1/skot/Loni CZ-2/skot/Letos") << round.logs[0];
}

}  // namespace
}  // namespace pelvar::test
