// The play-in of a station into main, against Firebird 3 on practice databases from
// tools/practice with the rows that show it added by SQL (the station's own marks cleared
// first, so that only those rows play): natural keys made of several texts are compared
// part by part, so that a new row is never taken for another main row, nor hung under it;
// the access-rights decision (through the dialogs' scripted runners) adds a right only
// under a name main does not have, and a right whose changes are not taken changes no
// main right through its module levels or organisation-unit rights.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "support/practice.h"
#include "sync/DlgLineIdSelect.h"
#include "sync/DlgPrava.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "main_form_double.h"
#include "play_integrity.h"
#include "play_pair_fixture.h"
#include "play_practice.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// Each test seeds two database files by script, plays the station file into the main file once,
// and then queries both files to see what arrived. SetUp provides fresh copies for each test, so a
// test may add rows under fixed keys without meeting another test's. Rows must go in through Exec
// before Play, because Play opens both databases, runs the import and closes them again. The form
// and data module come from the base fixture and carry settings into the import; the rights tests
// also script the dialogs it asks for.
class PlayinCoreDb : public PlayPairTest<> {
 protected:
  PlayinCoreDb() : PlayPairTest("pelvar-core") {}
  // Answers every dialog request with its cancel result, so no test waits for a user. Auto is on
  // by default here; the two access-rights tests turn it off again before they play.
  void SetUp() override {
    previous_ = SetDialogResponder([](const TDialogRequest& r) { return r.CancelResult; });
    PlayPairTest::SetUp();
    form_.Auto = true;
    PlayPractice::CopyTo("main.fdb", Main());
    PlayPractice::CopyTo("st_unmarked.fdb", Station());
  }
  // Puts back the responder that SetUp replaced. This also removes a responder a test installed
  // over it, so a test need not restore that one itself.
  void TearDown() override {
    SetDialogResponder(previous_);
  }
  // Runs the script through isql and commits it, so that connections opened later see its rows. A
  // failed ASSERT returns from this function only: the failure is recorded, but the calling test
  // runs on with its data incomplete.
  static void Exec(const std::string& db, const std::string& script) {
    const CommandResult r = RunIsql("set autoddl on;\n" + script + "\ncommit;\n", db);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The exit code alone is not enough: isql can report a failed statement in its output and
    // carry on with the next one.
    ASSERT_EQ(r.output.find("Statement failed"), std::string::npos) << r.output;
  }
  // Switches that Play copies to the import's steps. All start off, so a test must turn on each
  // step its marked rows need, or those rows are not played.
  struct Options {
    bool org = false, zaklad = false, doklady = false, karty = false, ciselniky = false, expacient = false,
         expartner = false;
  };
  // Totals copied out of the import object before it is destroyed. The tests check the two error
  // counts, since a row lost to an error would otherwise look like one that was wrongly matched.
  struct Counts {
    int32_t saved = 0, changed = 0, skipped = 0, save_errors = 0, convert_errors = 0;
  };
  // Plays the station into main in one pass. Main is the destination and the station the source;
  // swapping them would write the wrong way. The station list has a single entry, so the form's
  // station index is 0.
  Counts Play(const Options& o) {
    Counts n;
    dm_.OpenDst(Main(), AdministratorUser, AdministratorPassword);
    dm_.OpenSrc(Station(), AdministratorUser, AdministratorPassword);
    dm_.InitStationLists(1);
    form_.Station = 0;
    dm_.CommitAfter = 900;
    // The only cycle is both the first (index 0) and the last.
    dm_.CycleIndex = 0;
    dm_.IsLastCycle = true;
    dm_.LowestVersion = 200824;
    {
      // The inner block destroys the import object before the commit and the disconnects below, so
      // its counts have to be read inside it.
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
    // The tests query the database files afterwards, outside these connections, so whatever is not
    // committed here would be missing from their results.
    dm_.CommitBoth();
    dm_.Src()->SetConnected(false);
    dm_.Dst()->SetConnected(false);
    return n;
  }
  // Reads the import log from the test's directory at each call, for use in failure messages.
  std::string Log() const { return ReadFile(dir_.File("Import.txt")); }

  TDialogResponder previous_;
};

// Rows whose natural key is made of several texts: a row whose parts differ from a main
// row's is another row, even where the parts written one after another read alike.
TEST_F(PlayinCoreDb, NaturalKeysOfSeveralTextsAreToldApartPartByPart) {
  // Parents and look-alikes go into both databases under the same keys and without a mark, so they
  // are not themselves changes to play. They are chosen to collide when joined: partner 'T12' with
  // transfer '3' reads "T123", as will partner 'T1' with transfer '23'; template 'AB' with variant
  // 'C' reads "ABC", as will 'A' with 'BC'.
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
  // Held by main alone. Type 1 with '2x denne' reads "12x denne", the same as the station's type
  // 12 with 'x denne'; key 99001 with '2. pobocka' reads the same as key 990012 with '. pobocka'.
  Exec(Main(),
       "insert into TEXT (ID_TEXT, ID_TYP_TEXTU, TEXT) values (990001, 1, '2x denne');\n"
       "insert into ZARIZENI (ID_ZARIZENI, NAZEV) values (99001, '2. pobocka');\n");
  // Mark 'I' makes these the new rows to play, each a look-alike of a main row or of another new
  // one. Patient 'TP12' with case 'x' joins to "TP12x", as main's 'TP1' with '2x' does; 'TAB' with
  // 'C2' and 'TA' with 'BC2' both join to "TABC2". The animal '45' and the recipe 'R1' test the
  // parent instead: a wrong match would hang them under another row.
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
  // Documents and partners stay off; the script marks no DOKLAD or PARTNER row.
  Options o;
  o.org = o.zaklad = o.ciselniky = o.expacient = o.karty = true;
  const Counts n = Play(o);
  EXPECT_EQ(n.save_errors + n.convert_errors, 0);
  // One expectation: the query must return a single value named V, which is compared as text.
  struct Case {
    const char* what;
    const char* sql;
    const char* expected;
  };
  // Rows are sought by their natural key parts, not by the station's 88xxxx keys, which main need
  // not keep. A count of 0 means the row was taken for its look-alike, and a count above the
  // expected one means it was written twice. The recipe's query shows parent and child together:
  // under the wrong group it would give "TA/BC/TAB/C".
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

// A changed access right whose name main has: "add under another name" refuses every
// name main already gives a right, not only the conflicting right's own, so that main
// never holds two rights of one name.
TEST_F(PlayinCoreDb, ARightAddedUnderAnotherNameTakesANameMainDoesNotHave) {
  // The name belongs to right 1 while the changed right is 3, so a check against the conflicting
  // right's name alone would let it through.
  const std::string taken = Q1(Main(), "select NAZEV as V from PRISTUPOVA_PRAVA where ID_PRISTUPOVA_PRAVA = 1");
  Exec(Station(), "update PRISTUPOVA_PRAVA set POZNAMKA = 'zmena', ST = 'U' where ID_PRISTUPOVA_PRAVA = 3;");
  form_.Auto = false;
  std::vector<std::string> boxes;
  // Keeps the text of each message box for the check after the play. It refers to a local vector,
  // so it must not be called once the test has ended.
  SetDialogResponder([&](const TDialogRequest& r) {
    boxes.push_back(r.Text);
    return r.CancelResult;
  });
  int shown = 0;
  // Plays the user: picks the choice to add, tries the taken name, then a free one. The first
  // attempt must be refused with the dialog still open, since the second uses the same dialog.
  const auto previous = SetDialogPravaRunner([&](TFrmDialogPrava& d) {
    ++shown;
    d.RadioGroupRozhodniClick(1);
    d.SetStationName(taken);
    EXPECT_FALSE(RunDialogAction([&] { d.BtnPridejClick(); }));
    EXPECT_FALSE(d.Closed());
    d.SetStationName("Laborant jiny");
    EXPECT_TRUE(RunDialogAction([&] { d.BtnPridejClick(); }));
  });
  Options o;
  o.org = true;
  const Counts n = Play(o);
  // Restored straight after the play, because the runner refers to this test's local variables.
  SetDialogPravaRunner(previous);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(n.convert_errors + n.save_errors, 0);
  // Shows that the first attempt was refused because of the name and not for some other reason.
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), CZ("Nelze přidat právo se stejným jménem!")), boxes.end());
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PRISTUPOVA_PRAVA where NAZEV = '" + taken + "'"), "1");
  // The station row must record the key main gave the added right, which is looked up here by its
  // new name.
  EXPECT_EQ(Q1(Station(), "select ID_PRISTUPOVA_PRAVA_NEW as V from PRISTUPOVA_PRAVA where ID_PRISTUPOVA_PRAVA = 3"),
            Q1(Main(), "select ID_PRISTUPOVA_PRAVA as V from PRISTUPOVA_PRAVA where NAZEV = 'Laborant jiny'"));
}

// A changed access right whose changes the user chose not to take (assigned to another
// main right, or ignored): the station's module levels of that right change no main
// right either.
TEST_F(PlayinCoreDb, TheModuleLevelsOfARightWhoseChangesAreNotTakenChangeNoMainRight) {
  // Used in the runner below to tell which of the two conflicting rights is being asked about.
  const std::string first = Q1(Main(), "select NAZEV as V from PRISTUPOVA_PRAVA where ID_PRISTUPOVA_PRAVA = 1");
  // Marks both rights as changed, and with them their levels and unit rights, all set to 9. If any
  // of these were taken over, the lists read from main would differ.
  Exec(Station(),
       "update PRISTUPOVA_PRAVA set POZNAMKA = 'zmena', ST = 'U' where ID_PRISTUPOVA_PRAVA in (1, 3);\n"
       "update PRISTUP set UROVEN = 9, ST = 'U' where ID_PRISTUPOVA_PRAVA in (1, 3);\n"
       "update PRISTUP_ORG_JEDNOTKA set UROVEN = 9, ST = 'U' where ID_PRISTUP in (select ID_PRISTUP from PRISTUP where "
       "ID_PRISTUPOVA_PRAVA in (1, 3));\n");
  // Puts the whole table into one text, with keys and levels, so a changed, added or removed row
  // shows in a single comparison. LIST returns a blob, hence the cast; a text over 2000 characters
  // raises an error instead of being cut. A row with a null in any part is left out of the list.
  const std::string levels_sql =
      "select cast(list(ID_PRISTUP || ':' || ID_PRISTUPOVA_PRAVA || '/' || ID_PRISTPRAV || '=' || UROVEN, ',') as "
      "varchar(2000)) as V from PRISTUP";
  const std::string units_sql = "select cast(list(ID_PRISTUP_ORG_JEDNOTKA || ':' || ID_PRISTUP || '=' || UROVEN, ',') as "
                                "varchar(2000)) as V from PRISTUP_ORG_JEDNOTKA";
  // Both lists are read before the play, as the state main must still have after it.
  const std::string levels = Q1(Main(), levels_sql);
  const std::string units = Q1(Main(), units_sql);
  form_.Auto = false;
  int shown = 0;
  // Right 1 is assigned to another main right through the selection dialog; the other one, right
  // 3, is ignored by choice 3 and OK.
  const auto previous = SetDialogPravaRunner([&](TFrmDialogPrava& d) {
    ++shown;
    if (d.StationRight().Nazev == AnsiString(first)) {
      d.RadioGroupRozhodniClick(2);
      EXPECT_TRUE(RunDialogAction([&] { d.BtnVyberClick(); }));
    } else {
      d.RadioGroupRozhodniClick(3);
      d.BtnOKClick();
    }
  });
  // Picks main's right 2 in the selection dialog. If it is not among the lines, the ASSERT leaves
  // only this runner, without confirming a choice.
  const auto previous_select = SetVyberIdRunner([](TFrmVyberId& v) {
    ASSERT_TRUE(v.Lines()->Locate("ID_PRISTUPOVA_PRAVA", Variant(2), {}));
    v.ButtonOKClick();
  });
  Options o;
  o.org = true;
  const Counts n = Play(o);
  SetDialogPravaRunner(previous);
  SetVyberIdRunner(previous_select);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(n.convert_errors + n.save_errors, 0);
  EXPECT_EQ(Q1(Main(), levels_sql), levels);
  EXPECT_EQ(Q1(Main(), units_sql), units);
  // The mapping is kept even though the changes are not: right 1 now points to the chosen right 2,
  // and the ignored right 3 to main's own 3.
  EXPECT_EQ(Q1(Station(), "select cast(list(ID_PRISTUPOVA_PRAVA || '>' || ID_PRISTUPOVA_PRAVA_NEW, ',') as "
                          "varchar(200)) as V from PRISTUPOVA_PRAVA where ID_PRISTUPOVA_PRAVA in (1, 3)"),
            "1>2,3>3");
}

}  // namespace
}  // namespace pelvar::test
