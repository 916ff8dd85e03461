// A round whose finishing is killed (SIGKILL) before the main database is replaced, on
// the small practice of tools/practice through the whole wizard: once while the station's
// tables are copied back (no delivery written yet), once as the main database is about to
// be restored (the station's result written beside its file). The next start takes
// finishing back; the delivered-keys file beside the program still describes the last
// delivery the station really got (byte for byte), and nothing the killed finishing wrote
// aside is left in the working directory. The round run again plays right: the station's
// edit of a partner main renamed since and the station's own rename of another arrive in
// main's rows (told by the keys the station was given), preparation does not take main for
// one restored from an older backup, and the file then describes the new delivery.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rounds_fixture.h"

namespace pelvar::test {
namespace mldrkilledround_dbtest {

namespace fs = std::filesystem;

// Set for the child: "<kill step>|<practice directory>".
constexpr const char* kChildVariable = "PELVAR_KILLED_ROUND";

// Kills the process when finishing shows a step that begins with the text.
class KillAtFinishStep : public TMldrMainView {
 public:
  explicit KillAtFinishStep(std::string step) : step_(std::move(step)) {}
  void Update(const TFrmMldrMain& form) override {
    if (form.PageIndex() == 4 && AnsiToUtf8(form.L_Dokonceni).rfind(step_, 0) == 0) {
      ::kill(::getpid(), SIGKILL);
      for (;;) ::pause();
    }
  }

 private:
  std::string step_;
};

// The child: the round of station PC1 as the fixture plays it, killed at the step.
// Exit 3: the step never came.
void RunChild(const std::string& order) {
  const size_t bar = order.find('|');
  const std::string step = order.substr(0, bar), dir = order.substr(bar + 1);
  InstallClientLibraryNameProvider();
  SetDialogResponder([](const TDialogRequest& r) {
    std::fprintf(stdout, "dialog: %s\n", AnsiToUtf8(r.Text).c_str());
    return r.DefaultResult != mrNone ? r.DefaultResult : int(mrOk);
  });
  SetDialogPravaRunner([](TFrmDialogPrava&) {});
  fs::current_path(dir);
  auto w = std::make_unique<RoundWizard>(AnsiString(dir + "/"));
  w->MakeDataModule();
  w->Show();
  w->FillStationGrid("PC1|" + dir + "/media1/stanice1.zip");
  for (TCheckBoxModel* box : {&w->CB_Zaklad, &w->CB_ExPartner, &w->CB_ExPacient, &w->CB_Karty, &w->CB_Doklady,
                              &w->CB_Ciselniky, &w->CB_OrgStruktura})
    if (!box->Checked) w->ClickCheckBox(*box);
  w->CB_VerifyZaloha.Checked = false;
  KillAtFinishStep view(step);
  w->SetView(&view);
  w->TimerTimer();
  w->Btn_NextClick();
  w->TimerTimer();
  w->Btn_NextClick();
  w->Btn_StartClick();
  w->Btn_NextClick();
  w->Btn_FinallyClick();
  std::fprintf(stdout, "page: %d\n", w->PageIndex());
  std::fflush(stdout);
  std::_Exit(3);
}

[[maybe_unused]] ::testing::Environment* const kChild = RegisterChildRun(kChildVariable, RunChild, 4);

class MldrKilledRoundDb : public MldrRoundsDb {
 protected:
  // Finishing of the round over station 1's medium, killed in a child at the step.
  void KilledAt(const std::string& step) {
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const CommandResult r =
        RunCommand({"env", std::string(kChildVariable) + "=" + step + "|" + dir_.Path(),
                    OwnEngineLockDir(dir_.Path()), exe,
                    std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    ASSERT_EQ(r.exit_code, 128 + SIGKILL) << "not killed at \"" << step << "\":\n" << r.output;
  }
  // The next start of the wizard, with the boxes it shows.
  std::vector<std::string> NextStart() {
    std::vector<std::string> dialogs;
    const TDialogResponder previous = SetDialogResponder([&dialogs](const TDialogRequest& r) {
      dialogs.push_back(AnsiToUtf8(r.Text));
      return r.DefaultResult != mrNone ? r.DefaultResult : mrOk;
    });
    {
      RoundWizard w(AnsiString(dir_.Path() + "/"));
      w.MakeDataModule();
      w.Show();
    }
    SetDialogResponder(previous);
    return dialogs;
  }
  // The files of the working directory whose names begin with the text.
  std::vector<std::string> WorkFiles(const std::string& prefix) const {
    std::vector<std::string> found;
    if (!fs::exists(Work(""))) return found;
    for (const auto& e : fs::directory_iterator(Work("")))
      if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
    return found;
  }
};

TEST_F(MldrKilledRoundDb, AFinishingKilledBeforeMainIsReplacedLeavesTheDeliveredKeysOfTheLastDelivery) {
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string keys_file = dir_.File("Dodane_klice.txt");
  const std::string delivered_keys = ReadFile(keys_file);
  ASSERT_NE(delivered_keys.find("\r\nKolo\t1\r\n"), std::string::npos) << delivered_keys.substr(0, 200);

  // Main's other program renames a partner the station then edits under the code it was
  // given; the station renames another partner.
  const std::string st = Unpack(1, "given.fdb");
  const std::string partners =
      "select ID_PARTNER as V from PARTNER x where ID_PARTNER > 0 and PARTNER > '' and ST is null and (select "
      "count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1 order by ID_PARTNER rows ";
  const std::string renamed_by_main = Q1(st, partners + "1 to 1"), renamed_by_station = Q1(st, partners + "2 to 2");
  ASSERT_FALSE(renamed_by_main.empty());
  ASSERT_FALSE(renamed_by_station.empty());
  Exec(Main(), "update PARTNER set PARTNER = 'KH-P1' where ID_PARTNER = " + renamed_by_main + ";");
  Exec(st, "update PARTNER set PARTNER_NAZEV = 'Upraven na stanici', ST = 'U' where ID_PARTNER = " + renamed_by_main +
               ";\n"
               "update PARTNER set PARTNER = 'KS-P2', ST = 'U' where ID_PARTNER = " + renamed_by_station + ";");
  Pack(st, 1);
  const std::string medium = ReadFile(Medium(1));
  const std::string partner_count = Q1(Main(), "select count(*) as V from PARTNER");

  struct Kill {
    const char* step;
    const char* when;
  };
  for (const Kill& k : {Kill{"Kopie původní tabulky", "while the station's tables are copied back"},
                        Kill{"Obnova hlavní databáze", "as the main database is about to be restored"}}) {
    SCOPED_TRACE(k.when);
    KilledAt(k.step);
    if (HasFatalFailure()) return;
    const std::vector<std::string> said = NextStart();
    EXPECT_FALSE(said.empty());
    EXPECT_TRUE(ReadFile(keys_file) == delivered_keys) << ReadFile(keys_file).substr(0, 200);
    EXPECT_EQ(WorkFiles("Dodane_klice"), std::vector<std::string>{}) << ::testing::PrintToString(said);
    EXPECT_TRUE(ReadFile(Medium(1)) == medium);
    EXPECT_NE(Q1(Main(), "select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + renamed_by_main),
              "Upraven na stanici");
  }

  // The round again: it plays, both edits in main's rows.
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  const std::string log = AnsiToUtf8(ReadFile(Work("ARCHIV/Import_1_PC1.txt")));
  EXPECT_EQ(round.outcome, TFrmMldrMain::roComplete) << log;
  for (const std::string& d : round.dialogs)
    EXPECT_EQ(d.find("Hlavní databáze je starší než data stanic"), std::string::npos) << d;
  EXPECT_EQ(Q1(Main(), "select PARTNER || '|' || PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + renamed_by_main),
            "KH-P1|Upraven na stanici")
      << log;
  EXPECT_EQ(Q1(Main(), "select PARTNER as V from PARTNER where ID_PARTNER = " + renamed_by_station), "KS-P2") << log;
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER"), partner_count) << log;
  const std::string now = ReadFile(keys_file);
  EXPECT_NE(now.find("\r\nKolo\t2\r\n"), std::string::npos) << now.substr(0, 200);
  EXPECT_NE(now.find("PARTNER\t" + renamed_by_main + "\tKH-P1\r\n"), std::string::npos);
  EXPECT_EQ(WorkFiles("Dodane_klice"), std::vector<std::string>{});
}

}  // namespace mldrkilledround_dbtest
}  // namespace pelvar::test
