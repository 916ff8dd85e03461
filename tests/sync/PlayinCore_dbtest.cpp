// The play-in of a station into main, against Firebird 3 on practice databases from
// tools/practice with the rows that show it added by SQL (the station's own marks cleared
// first, so that only those rows play): natural keys made of several texts are compared
// part by part, so that a new row is never taken for another main row, nor hung under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "main_form_double.h"
#include "play_integrity.h"
#include "play_practice.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

class PlayinCoreDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallClientLibraryNameProvider(); }
  void SetUp() override {
    previous_ = SetDialogResponder([](const TDialogRequest& r) { return r.CancelResult; });
    fs::current_path(dir_.Path());
    form_.Auto = true;
    PlayPractice::CopyTo("main.fdb", Main());
    PlayPractice::CopyTo("st.fdb", Station());
    Exec(Station(),
         "set term ^;\n"
         "execute block as declare t varchar(63); begin\n"
         "  for select trim(RDB$RELATION_NAME) from RDB$RELATION_FIELDS where RDB$FIELD_NAME = 'ST' and\n"
         "      coalesce(RDB$SYSTEM_FLAG, 0) = 0 into :t do\n"
         "    execute statement 'update ' || t || ' set ST = null where ST is not null';\n"
         "end^\n"
         "set term ;^");
  }
  void TearDown() override {
    SetDialogResponder(previous_);
    fs::current_path(before_);
  }
  std::string Main() const { return dir_.File("main.fdb"); }
  std::string Station() const { return dir_.File("st.fdb"); }
  static void Exec(const std::string& db, const std::string& script) {
    const CommandResult r = RunIsql("set autoddl on;\n" + script + "\ncommit;\n", db);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(r.output.find("Statement failed"), std::string::npos) << r.output;
  }
  struct Options {
    bool org = false, zaklad = false, doklady = false, karty = false, ciselniky = false, expacient = false,
         expartner = false;
  };
  struct Counts {
    int32_t saved = 0, changed = 0, skipped = 0, save_errors = 0, convert_errors = 0;
  };
  Counts Play(const Options& o) {
    Counts n;
    dm_.OpenDst(Main(), AdministratorUser, AdministratorPassword);
    dm_.OpenSrc(Station(), AdministratorUser, AdministratorPassword);
    dm_.InitStationLists(1);
    form_.Station = 0;
    dm_.CommitAfter = 900;
    dm_.CycleIndex = 0;
    dm_.IsLastCycle = true;
    dm_.LowestVersion = 200824;
    {
      TMeldrun m;
      m.OrgStruktura = o.org;
      m.Zaklad = o.zaklad;
      m.Doklady = o.doklady;
      m.Karty = o.karty;
      m.Ciselniky = o.ciselniky;
      m.ExPacient = o.expacient;
      m.ExPartner = o.expartner;
      m.Execute();
      n.saved = m.GetSavedCount();
      n.changed = m.GetChangedCount();
      n.skipped = m.GetSkippedCount();
      n.save_errors = m.GetSaveErrorCount();
      n.convert_errors = m.GetConvertErrorCount();
    }
    dm_.CommitBoth();
    dm_.Src()->SetConnected(false);
    dm_.Dst()->SetConnected(false);
    return n;
  }
  std::string Log() const { return ReadFile(dir_.File("Import.txt")); }

  const fs::path before_ = fs::current_path();
  TempDir dir_{"pelvar-core"};
  MainFormDouble form_;
  TDMMeldrun dm_{nullptr, form_};
  TDialogResponder previous_;
};

// Rows whose natural key is made of several texts: a row whose parts differ from a main
// row's is another row, even where the parts written one after another read alike.
TEST_F(PlayinCoreDb, NaturalKeysOfSeveralTextsAreToldApartPartByPart) {
  for (const std::string& db : {Main(), Station()})
    Exec(db,
         "insert into PARTNER (ID_PARTNER, PARTNER) values (990001, 'T1');\n"
         "insert into PARTNER (ID_PARTNER, PARTNER) values (990002, 'T12');\n"
         "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT) values (990001, 990001, 'TP1');\n"
         "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT) values (990002, 990001, 'TP12');\n"
         "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI) values (990001, 990001, '2x', 'N');\n"
         "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV) values (990001, 'BC', 'x');\n"
         "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV) values (990002, 'C', 'y');\n"
         "insert into MERNA_JEDNOTKA (ID_MERNA_JEDNOTKA, MERNA_JEDNOTKA) values (990001, 'KS9');\n"
         "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV) values (990001, 'A');\n"
         "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV) values (990002, 'AB');\n"
         "insert into SABLONA_VYKONU_POLOZKA (ID_SABLONA_VYKONU_POLOZKA, ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV, "
         "VARIANTA, ID_VARIANTA, MERNA_JEDNOTKA, ID_MERNA_JEDNOTKA) values (990001, 990002, 'AB', 'C', 990002, 'KS9', "
         "990001);\n"
         "insert into PREMISTENI_ZVIRETE (ID_PREMISTENI_ZVIRETE, ID_PARTNER, PORADOVE_CISLO, DATUM) values (990001, "
         "990002, '3', '2026-03-01');\n"
         "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA) values (990001, -1, "
         "'C');\n"
         "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA) values (990002, -1, "
         "'BC');\n"
         "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA, PREDEK) values "
         "(990003, 990001, 'AB', 'C');\n"
         "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, IS_RECEPT) values (990001, -1, 'TA', 'N');\n"
         "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, IS_RECEPT) values (990002, -1, 'TAB', 'N');\n"
         "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, IS_RECEPT) values (990003, 990001, 'TA', "
         "'BC', 'N');\n");
  // Main's own group under the longer area (the station has it too, unchanged).
  for (const std::string& db : {Main(), Station()})
    Exec(db,
         "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, IS_RECEPT) values (990004, 990002, 'TAB', "
         "'C', 'N');");
  Exec(Main(),
       "insert into TEXT (ID_TEXT, ID_TYP_TEXTU, TEXT) values (990001, 1, '2x denne');\n"
       "insert into ZARIZENI (ID_ZARIZENI, NAZEV) values (99001, '2. pobocka');\n");
  Exec(Station(),
       "insert into TEXT (ID_TEXT, ID_TYP_TEXTU, TEXT, ST) values (880001, 12, 'x denne', 'I');\n"
       "insert into ZARIZENI (ID_ZARIZENI, NAZEV, ST) values (990012, '. pobocka', 'I');\n"
       "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ST) values (880001, 990002, 'x', 'N', 'I');\n"
       "insert into SABLONA_VYKONU_POLOZKA (ID_SABLONA_VYKONU_POLOZKA, ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV, "
       "VARIANTA, ID_VARIANTA, MERNA_JEDNOTKA, ID_MERNA_JEDNOTKA, ST) values (880001, 990001, 'A', 'BC', 990001, "
       "'KS9', 990001, 'I');\n"
       "insert into PREMISTENI_ZVIRETE (ID_PREMISTENI_ZVIRETE, ID_PARTNER, PORADOVE_CISLO, DATUM, ST) values (880001, "
       "990001, '23', '2026-03-01', 'I');\n"
       "insert into PREMISTENI_ZVIRETE_ZVI (ID_PREMISTENI_ZVIRETE_ZVI, ID_PREMISTENI_ZVIRETE, IDENTIFIKACNI_CISLO, ST) "
       "values (880001, 880001, '45', 'I');\n"
       "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA, PREDEK, ST) values "
       "(880001, 990002, 'A', 'BC', 'I');\n"
       "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, IS_RECEPT, ST) values (880001, 990002, 'TAB', "
       "'C2', 'N', 'I');\n"
       "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, IS_RECEPT, ST) values (880002, 990001, 'TA', "
       "'BC2', 'N', 'I');\n"
       "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, RECEPTAR, IS_RECEPT, ST) values (880003, "
       "990004, 'TAB', 'C', 'R1', 'A', 'I');\n");
  Options o;
  o.org = o.zaklad = o.ciselniky = o.expacient = o.karty = true;
  const Counts n = Play(o);
  EXPECT_EQ(n.save_errors + n.convert_errors, 0);
  struct Case {
    const char* what;
    const char* sql;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a new text of another type", "select count(*) as V from TEXT where ID_TYP_TEXTU = 12 and TEXT = 'x denne'",
            "1"},
           {"a new device whose code and name read like another's",
            "select count(*) as V from ZARIZENI where NAZEV = '. pobocka'", "1"},
           {"a new case of another patient", "select count(*) as V from PRIPAD where ID_PACIENT = 990002 and PRIPAD = 'x'",
            "1"},
           {"a new item of another template",
            "select count(*) as V from SABLONA_VYKONU_POLOZKA where ID_SABLONA_VYKONU = 990001 and VARIANTA = 'BC'", "1"},
           {"a new transfer of another partner",
            "select count(*) as V from PREMISTENI_ZVIRETE where ID_PARTNER = 990001 and PORADOVE_CISLO = '23'", "1"},
           {"its animal under it, not under the other partner's transfer",
            "select PA.PARTNER as V from PREMISTENI_ZVIRETE_ZVI Z join PREMISTENI_ZVIRETE P on P.ID_PREMISTENI_ZVIRETE = "
            "Z.ID_PREMISTENI_ZVIRETE join PARTNER PA on PA.ID_PARTNER = P.ID_PARTNER where Z.IDENTIFIKACNI_CISLO = '45'",
            "T1"},
           {"a new sub-category of another parent",
            "select count(*) as V from KATEGORIE_PACIENTA where KATEGORIE_PACIENTA = 'A' and PREDEK = 'BC'", "1"},
           {"two new groups whose area and name read alike",
            "select count(*) as V from RECEPTAR where (OBLAST = 'TAB' and SKUPINA = 'C2') or (OBLAST = 'TA' and "
            "SKUPINA = 'BC2')",
            "2"},
           {"a recipe under its own group",
            "select P.OBLAST || '/' || P.SKUPINA || '/' || R.OBLAST || '/' || R.SKUPINA as V from RECEPTAR R join "
            "RECEPTAR P on P.ID_RECEPTAR = R.ID_PREDEK where R.RECEPTAR = 'R1'",
            "TAB/C/TAB/C"},
       })
    EXPECT_EQ(Q1(Main(), c.sql), c.expected) << c.what << "\n" << Log();
}

}  // namespace
}  // namespace pelvar::test
