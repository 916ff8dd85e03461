// The play-in of a station's database that is this practice's delivery, against Firebird 3
// on the practice of tools/practice, when main renamed partner codes since: a row the
// station did not change takes main's code in the station's copy, so that what the
// station added under it arrives under main's row; a row the station changed arrives in
// main's row when the code the station was given is known, and is otherwise held marked
// and listed in "Import.txt" as one that cannot be told apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "main_form_double.h"
#include "play_integrity.h"
#include "play_pair_fixture.h"
#include "play_practice.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

struct GivenCode {
  const char* name;
  bool known;  // the code the station was given is known to the engine
};

class MeldrunRenamesDb : public PlayPairTest<::testing::TestWithParam<GivenCode>> {
 protected:
  MeldrunRenamesDb() : PlayPairTest("pelvar-renames") {}
  void SetUp() override {
    previous_ = SetDialogResponder([](const TDialogRequest& r) { return r.CancelResult; });
    PlayPairTest::SetUp();
    form_.Auto = true;
  }
  void TearDown() override {
    SetDialogResponder(previous_);
  }
  static void Exec(const std::string& db, const std::string& script) {
    const CommandResult r = RunIsql(script + "\ncommit;\n", db);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(r.output.find("Statement failed"), std::string::npos) << r.output;
  }

  TDialogResponder previous_;
};

TEST_P(MeldrunRenamesDb, MainsRenamesReachTheStationsRowsOrHoldThem) {
  PlayPractice::CopyTo("main.fdb", Main());
  PlayPractice::CopyTo("st.fdb", Station());
  // Two partners main and the station share, unchanged at the station.
  const std::string unchanged = Q1(Station(), "select ID_PARTNER as V from PARTNER where ST is null and ID_PARTNER > 0 "
                                              "and PARTNER > '' order by ID_PARTNER rows 1");
  const std::string edited = Q1(Station(), "select ID_PARTNER as V from PARTNER where ST is null and ID_PARTNER > 0 and "
                                           "PARTNER > '' order by ID_PARTNER rows 2 to 2");
  const std::string given = Q1(Station(), "select PARTNER as V from PARTNER where ID_PARTNER = " + edited);
  ASSERT_EQ(Q1(Main(), "select PARTNER as V from PARTNER where ID_PARTNER = " + edited), given);
  const std::string main_name = Q1(Main(), "select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + edited);
  Exec(Main(), "update PARTNER set PARTNER = 'FB-PA' where ID_PARTNER = " + unchanged + ";\n"
               "update PARTNER set PARTNER = 'FB-PB' where ID_PARTNER = " + edited + ";");
  Exec(Station(), "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), "
                  "'FB-N1', 'Pod přejmenovaným', " + unchanged + ", 'I');\n"
                  "update PARTNER set PARTNER_NAZEV = 'FB stanice', ST = 'U' where ID_PARTNER = " + edited + ";");

  // Every partner main gave the station, as the kept file lists them.
  std::map<int32_t, AnsiString> given_codes;
  const CommandResult all = RunIsql("set list on;\nselect ID_PARTNER || '|' || PARTNER as V from PARTNER where "
                                    "ID_PARTNER > 0 and PARTNER is not null and (ST is null or ST = 'U');\n",
                                    Station());
  ASSERT_EQ(all.exit_code, 0) << all.output;
  for (const std::string& line : ListValues(all.output, "V")) {
    const size_t bar = line.find('|');
    given_codes[std::stoi(line.substr(0, bar))] = Utf8ToAnsi(line.substr(bar + 1));
  }
  dm_.OpenDst(Main(), AdministratorUser, AdministratorPassword);
  dm_.OpenSrc(Station(), AdministratorUser, AdministratorPassword);
  dm_.InitStationLists(1);
  dm_.CommitAfter = 900;
  dm_.CycleIndex = 0;
  dm_.IsLastCycle = true;
  dm_.LowestVersion = 200824;
  auto engine = std::make_unique<TMeldrun>();
  engine->ReferenceDate = PracticeToday();
  engine->Zaklad = true;
  engine->FromDelivery = true;
  if (GetParam().known) {
    auto keys = std::make_shared<TDeliveredKeys>();
    keys->Keys["PARTNER"] = given_codes;
    keys->Keys["PARTNER"][std::stoi(edited)] = given;
    keys->Keys["PARTNER"][std::stoi(unchanged)] = "given";
    engine->Delivered = keys;
  }
  engine->Execute();
  const int32_t held = engine->GetHeldRenameCount();
  engine.reset();
  dm_.CommitBoth();
  dm_.Src()->SetConnected(false);
  dm_.Dst()->SetConnected(false);
  std::ifstream in("Import.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = AnsiToUtf8(text.str());

  // The unchanged partner: its new patient is main's partner's, nothing came twice.
  EXPECT_EQ(Q1(Main(), "select ID_PARTNER as V from PACIENT where PACIENT = 'FB-N1'"), unchanged);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where PARTNER in ('FB-PA', 'FB-PB', '" + given + "')"), "2");
  if (GetParam().known) {
    EXPECT_EQ(held, 0);
    EXPECT_EQ(Q1(Main(), "select PARTNER || ' ' || PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + edited),
              "FB-PB FB stanice");
    EXPECT_EQ(Q1(Station(), "select coalesce(ST, '-') as V from PARTNER where ID_PARTNER = " + edited), "-");
    EXPECT_EQ(log.find("nelze poznat"), std::string::npos) << log;
  } else {
    EXPECT_EQ(held, 1);
    EXPECT_EQ(Q1(Main(), "select PARTNER || ' ' || PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + edited),
              "FB-PB " + main_name);
    EXPECT_EQ(Q1(Station(), "select PARTNER || ' ' || ST as V from PARTNER where ID_PARTNER = " + edited), given + " U");
    const std::string line = "Přeskočeno        : PARTNER, " + edited + " | ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string said = log.substr(at, log.find('\n', at) - at);
    for (const std::string& part : {"kód partnera je v hlavní databázi 'FB-PB', na stanici '" + given + "'",
                                    std::string("nelze poznat"), std::string("Co dělat:")})
      EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Given, MeldrunRenamesDb,
                         ::testing::Values(GivenCode{"Known", true}, GivenCode{"Unknown", false}),
                         [](const ::testing::TestParamInfo<GivenCode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelvar::test
