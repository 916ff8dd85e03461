// A station's play-in through the wizard's Qt window (offscreen) against a generated
// practice in the in-process engine, with the application clock in the test's hand: one
// millisecond passes per copied row. What a person sees stays: the bar and the count
// move while a table is copied and the bar reaches each table's last row, the results
// page shows the counters, and closing the window in the middle of a long copy is
// answered at once (its question comes within 100 ms; answered No, the copy goes on to
// the end). What a person cannot see is left out: messages are processed some dozens of
// times a second and the window is painted ten times a second, not once per row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <set>

#include "dbclient/ClientLibraryName.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_application.h"
#include "support/practice.h"
#include "sync/Meldrun.h"
#include "wizard/MldrMainView.h"
#include "wizard/PracujiView.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

constexpr int kAdded = 2000;  // the diagnoses the station adds

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, e);
  }
};

struct Observed {
  TTestClock* clock = nullptr;
  int64_t rows = 0;          // rows the copy engine reported
  int64_t table_starts = 0;  // tables begun (their first row)
  int64_t steps = 0;
  uint64_t closed_ms = 0, asked_ms = 0;
  int asked = 0;
  // The main window's bar and count, and what they showed when each table ended.
  QProgressBar* bar = nullptr;
  QLabel* count = nullptr;
  int32_t last_current = 0, last_count = 0;
  std::vector<std::string> ends_not_shown;  // tables whose last row the bar did not show
  int64_t ends = 0;
  std::set<QString> long_table_counts;      // the counts shown while the long table ran
};

// The engine of the practice's reference date; every row it reports takes a millisecond.
class ClockedMeldrun : public TMeldrun {
 public:
  ClockedMeldrun(Observed& seen, QWidget* window) : seen_(seen), window_(window) {
    ReferenceDate = PracticeToday();
  }
  void Execute() override {
    auto progress = OnProgress;
    OnProgress = [this, progress](int32_t current, int32_t count, const AnsiString& text) {
      if (count == 0 && seen_.last_count > 0) {
        // The table ended: its last row is on the bar (when the count was right).
        ++seen_.ends;
        if (seen_.last_current + 1 == seen_.last_count &&
            (seen_.bar->value() != seen_.last_current || seen_.bar->maximum() != seen_.last_count))
          seen_.ends_not_shown.push_back(std::to_string(seen_.bar->value()) + " of " +
                                         std::to_string(seen_.bar->maximum()) + " shown, " +
                                         std::to_string(seen_.last_current) + " of " + std::to_string(seen_.last_count) +
                                         " reached");
      }
      seen_.last_current = current;
      seen_.last_count = count;
      if (count >= kAdded) seen_.long_table_counts.insert(seen_.count->text());
      if (count > 0) {
        ++seen_.rows;
        if (current == 0) ++seen_.table_starts;
        seen_.clock->Advance(1);
        if (count >= kAdded && current == count / 2 && seen_.closed_ms == 0) {
          // The user closes the window: the click waits in the window system's queue.
          seen_.closed_ms = seen_.clock->Now();
          QTimer::singleShot(0, window_, [w = window_] { w->close(); });
        }
      }
      if (progress) progress(current, count, text);
    };
    auto step = OnStep;
    OnStep = [this, step](int32_t i, int32_t n, const AnsiString& caption) {
      ++seen_.steps;
      if (step) step(i, n, caption);
    };
    TMeldrun::Execute();
  }

 private:
  Observed& seen_;
  QWidget* window_;
};

class ClockedWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  ~ClockedWizard() override { BeforeDestruction(); }
  Observed* seen = nullptr;
  QWidget* window = nullptr;

 protected:
  std::unique_ptr<TMeldrun> NewEngine() override { return std::make_unique<ClockedMeldrun>(*seen, window); }
};

std::string JoinBoxes(const std::vector<std::string>& boxes) {
  std::string all;
  for (const std::string& b : boxes) all += b + "\n---\n";
  return all;
}

class MldrPlayWindowGui : public WizardEnv {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    practice_ = new TempDir("pelvar-play-window");
    const CommandResult r = GeneratePractice({"--seed", "play", "--size", "small", "--main",
                                              practice_->File("main.fdb"), "--station", practice_->File("st1.fdb")});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // A long copy: the station adds 2,000 diagnoses.
    const CommandResult added = RunIsql(
        "set term ^;\nexecute block as declare i integer = 0; begin while (i < " + std::to_string(kAdded) +
            ") do begin insert into DIAGNOZA (ID_DIAGNOZA, DIAGNOZA, DIAGNOZA_NAZEV, ST) values (500000 + :i, "
            "'DW' || :i, 'Diagnoza ' || :i, 'I'); i = i + 1; end end^\nset term ;^\ncommit;\n",
        practice_->File("st1.fdb"));
    ASSERT_EQ(added.exit_code, 0) << added.output;
    const std::string backup = practice_->File("st1.fbk");
    CommandResult b = RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                                  practice_->File("st1.fdb"), backup});
    ASSERT_EQ(b.exit_code, 0) << b.output;
    b = RunCommand({"python3", "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                    "    z.writestr('Identifikace.txt', sys.argv[2] + '\\r\\n')\n"
                    "    z.write(sys.argv[3], 'Pelvar.cb0')\n",
                    practice_->File("stanice1.zip"), "PC1", backup});
    ASSERT_EQ(b.exit_code, 0) << b.output;
    // A station of another version of the program (its version question answered No).
    fs::copy_file(practice_->File("st1.fdb"), practice_->File("st0.fdb"));
    const CommandResult aged = RunIsql("update VERZE set VERZE = VERZE - 1;\ncommit;\n", practice_->File("st0.fdb"));
    ASSERT_EQ(aged.exit_code, 0) << aged.output;
    b = RunCommand({"gbak", "-b", "-user", kSysdbaUser, "-password", kSysdbaPassword, practice_->File("st0.fdb"),
                    practice_->File("st0.fbk")});
    ASSERT_EQ(b.exit_code, 0) << b.output;
    b = RunCommand({"python3", "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                    "    z.writestr('Identifikace.txt', sys.argv[2] + '\\r\\n')\n"
                    "    z.write(sys.argv[3], 'Pelvar.cb0')\n",
                    practice_->File("stanice0.zip"), "PC0", practice_->File("st0.fbk")});
    ASSERT_EQ(b.exit_code, 0) << b.output;
  }
  static void TearDownTestSuite() {
    delete practice_;
    practice_ = nullptr;
  }
  void SetUp() override {
    WizardEnv::SetUp();
    fs::current_path(dir_.Path());
    for (const char* d : {"data", "media1", "zaloha"}) fs::create_directories(dir_.File(d));
    fs::copy_file(practice_->File("main.fdb"), dir_.File("data/main.fdb"));
    fs::copy_file(practice_->File("stanice1.zip"), dir_.File("media1/stanice1.zip"));
    fs::create_directories(dir_.File("media0"));
    fs::copy_file(practice_->File("stanice0.zip"), dir_.File("media0/stanice0.zip"));
    WriteFile(dir_.File("Meldrun.ini"), "[DATABAZE]\r\nPath=" + dir_.File("data") +
                                            "\r\nDBFileName=main.fdb\r\nBkpPath=" + dir_.File("zaloha") + "\r\n");
    app_ = std::make_unique<TQtApplication>(argc_, argv_);
    InstallQtWizardDialogs();
  }
  void TearDown() override {
    SetPracujiViewFactory({});
    SetOpenDialogResponder({});
    app_.reset();
    fs::current_path(before_);
    WizardEnv::TearDown();
  }

  static TempDir* practice_;
  const fs::path before_ = fs::current_path();
  int argc_ = 1;
  char name_[16] = "guitest";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TQtApplication> app_;
};

TempDir* MldrPlayWindowGui::practice_ = nullptr;

TEST_F(MldrPlayWindowGui, PaintsOnAPersonsClockAndAnswersAClickDuringALongCopy) {
  TTestClock clock;
  Observed seen;
  seen.clock = &clock;
  // Closing the window while a step runs asks first; No goes on with the step.
  const TDialogResponder previous = SetDialogResponder([&seen](const TDialogRequest& r) {
    if (AnsiToUtf8(r.Text).find("Probíhající krok sehrávání bude přerušen") != std::string::npos) {
      ++seen.asked;
      seen.asked_ms = seen.clock->Now();
      return static_cast<int>(mrNo);
    }
    return r.DefaultResult != mrNone ? r.DefaultResult : static_cast<int>(mrOk);
  });
  {
    ClockedWizard form{AnsiString(dir_.Path() + "/")};
    form.seen = &seen;
    form.MakeDataModule();
    TMldrMainQtView view(form);
    QWidget* window = view.Window();
    form.window = window;
    seen.bar = window->findChild<QProgressBar*>("ProgressBar");
    seen.count = window->findChild<QLabel*>("L_Count");
    ASSERT_NE(seen.bar, nullptr);
    ASSERT_NE(seen.count, nullptr);
    form.Show();
    form.FillStationGrid("PC1|" + dir_.File("media1/stanice1.zip"));
    for (TCheckBoxModel* group : {&form.CB_Zaklad, &form.CB_ExPartner, &form.CB_ExPacient, &form.CB_Karty,
                                  &form.CB_Doklady, &form.CB_Ciselniky, &form.CB_OrgStruktura})
      group->Checked = true;
    form.CB_VerifyZaloha.Checked = false;
    auto* next = window->findChild<QPushButton*>("Btn_Next");
    auto* start = window->findChild<QPushButton*>("Btn_Start");
    ASSERT_NE(next, nullptr);
    ASSERT_NE(start, nullptr);
    for (int page = 0; page < 2; ++page) {
      form.TimerTimer();
      Application()->ProcessMessages();
      next->click();
    }
    ASSERT_EQ(form.PageIndex(), 2);
    PaintCounter painted;
    seen.bar->installEventFilter(&painted);
    const uint64_t began = clock.Now();
    start->click();
    const uint64_t played_ms = clock.Now() - began;
    seen.bar->removeEventFilter(&painted);

    EXPECT_EQ(form.PageIndex(), 3) << "the station was played";
    EXPECT_NE(form.L_SDC, "0");
    EXPECT_EQ(window->findChild<QLabel*>("L_SDC") ? window->findChild<QLabel*>("L_SDC")->text().toStdString()
                                                  : std::string(),
              AnsiToUtf8(form.L_SDC));
    ASSERT_GT(seen.rows, kAdded);
    EXPECT_EQ(played_ms, static_cast<uint64_t>(seen.rows));
    // The click in the middle of the copy is answered within 100 ms of the clock, and
    // the copy goes on.
    EXPECT_EQ(seen.asked, 1);
    EXPECT_GE(seen.asked_ms, seen.closed_ms);
    EXPECT_LE(seen.asked_ms - seen.closed_ms, 100u);
    // Every table's last row reached the bar before the bar was reset, and the count
    // moved while the long table was copied (2,000 rows in 2 s: some dozens of counts).
    EXPECT_GT(seen.ends, 0);
    EXPECT_EQ(seen.ends_not_shown, std::vector<std::string>{});
    EXPECT_GE(seen.long_table_counts.size(), static_cast<size_t>(kAdded / 25 / 2));
    // Painted on a person's clock: at most ten times a second; not once per row, nor at
    // each step or each time the loop processes messages (some 40 times a second).
    const int64_t allowed = static_cast<int64_t>(played_ms) / static_cast<int64_t>(kPaintIntervalMs) + 3;
    EXPECT_LE(painted.paints, allowed) << seen.rows << " rows, " << seen.table_starts << " tables, " << seen.steps
                                       << " steps, " << played_ms << " ms";
    EXPECT_GT(painted.paints, 0);
  }
  SetDialogResponder(previous);
}

// The wizard of the practice's reference date, every step its own.
class PlainWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  ~PlainWizard() override { BeforeDestruction(); }

 protected:
  std::unique_ptr<TMeldrun> NewEngine() override {
    auto engine = std::make_unique<TMeldrun>();
    engine->ReferenceDate = PracticeToday();
    return engine;
  }
};

// Next as the window draws it after the timer's tick and what a click does agree on every
// page and in every state a person reaches: drawn enabled, a click moves the wizard on
// (another page or station); drawn off or hidden, the form's own handler (as a key or a
// posted step reaches it) changes nothing. Two runs: a station of another version whose
// question is answered No and is the only one (nothing to go on to), and the same station
// before one that plays, through the results to the finishing page.
TEST_F(MldrPlayWindowGui, NextIsDrawnAsItsClickActsOnEveryPageAndState) {
  std::vector<std::string> boxes;
  bool version_yes = false;  // the version question's answer
  const TDialogResponder previous = SetDialogResponder([&boxes, &version_yes](const TDialogRequest& r) {
    boxes.push_back(AnsiToUtf8(r.Text));
    if (boxes.back().find("neodpovídá verzi sehrávacího programu") != std::string::npos)
      return static_cast<int>(version_yes ? mrYes : mrNo);
    if (boxes.back().find("Chcete opravdu nyní sehrávání přerušit?") != std::string::npos)
      return static_cast<int>(mrYes);
    return r.DefaultResult != mrNone ? r.DefaultResult : static_cast<int>(mrOk);
  });
  struct Restore {
    TDialogResponder previous;
    ~Restore() { SetDialogResponder(previous); }
  } restore{previous};
  struct Run {
    const char* what;
    std::string grid;
    bool first_plays = false;
  } runs[] = {
      {"the other version's station alone", "PC0|" + dir_.File("media0/stanice0.zip")},
      {"the other version's station, then one that plays",
       "PC0|" + dir_.File("media0/stanice0.zip") + ";PC1|" + dir_.File("media1/stanice1.zip")},
      {"a station that plays, then the other version's station",
       "PC1|" + dir_.File("media1/stanice1.zip") + ";PC0|" + dir_.File("media0/stanice0.zip"), true},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    fs::remove_all(dir_.File("MAINDATA"));
    PlainWizard form{AnsiString(dir_.Path() + "/")};
    form.MakeDataModule();
    TMldrMainQtView view(form);
    QWidget* window = view.Window();
    form.Show();
    auto* next = window->findChild<QPushButton*>("Btn_Next");
    auto* start = window->findChild<QPushButton*>("Btn_Start");
    ASSERT_NE(next, nullptr);
    ASSERT_NE(start, nullptr);
    std::vector<std::string> seen;  // the states met, in order
    // One state: the timer ticks, the window shows the button; its look and the click agree.
    const auto check = [&](const std::string& state, bool expect_drawn) {
      form.TimerTimer();
      Application()->ProcessMessages();
      const bool drawn = next->isVisible() && next->isEnabled();
      seen.push_back(state + (drawn ? ": on" : ": off"));
      EXPECT_EQ(drawn, expect_drawn) << state;
      const auto where = std::make_pair(form.PageIndex(), form.StationIndex());
      const size_t said = boxes.size();
      if (drawn) {
        next->click();
        Application()->ProcessMessages();
        EXPECT_NE(std::make_pair(form.PageIndex(), form.StationIndex()), where) << state << ": the click did nothing";
      } else {
        form.Btn_NextClick();
        Application()->ProcessMessages();
        EXPECT_EQ(std::make_pair(form.PageIndex(), form.StationIndex()), where) << state << ": moved while off";
        EXPECT_EQ(boxes.size(), said) << state;
      }
    };
    version_yes = false;
    // Back after a declined station: the table groups, and Next brings the station's
    // play-in back, where Start is its button (its version question comes again) and
    // the hidden Next does nothing; Start then plays it or it is declined again.
    auto* prev = window->findChild<QPushButton*>("Btn_Prev");
    ASSERT_NE(prev, nullptr);
    const auto back_and_again = [&](const std::string& state) {
      form.TimerTimer();
      Application()->ProcessMessages();
      ASSERT_TRUE(prev->isVisible() && prev->isEnabled()) << state;
      prev->click();
      Application()->ProcessMessages();
      ASSERT_EQ(form.PageIndex(), 1) << state;
      check(state + ", back at the table groups", true);
      ASSERT_EQ(form.PageIndex(), 2) << state;
      check(state + ", its play-in again", false);
      form.TimerTimer();
      Application()->ProcessMessages();
      EXPECT_TRUE(start->isVisible() && start->isEnabled()) << state;
      start->click();
      Application()->ProcessMessages();
    };
    // Page 0: a row whose file is missing, then the stations.
    form.FillStationGrid("PC9|" + dir_.File("media9/none.zip"));
    check("stations: a file missing", false);
    form.FillStationGrid(AnsiString(run.grid));
    form.CB_VerifyZaloha.Checked = false;
    check("stations: complete", true);
    ASSERT_EQ(form.PageIndex(), 1) << JoinBoxes(boxes);
    // Page 1: no table group, then all of them.
    for (TCheckBoxModel* group : {&form.CB_Zaklad, &form.CB_ExPartner, &form.CB_ExPacient, &form.CB_Karty,
                                  &form.CB_Doklady, &form.CB_Ciselniky, &form.CB_OrgStruktura})
      group->Checked = false;
    check("table groups: none", false);
    for (TCheckBoxModel* group : {&form.CB_Zaklad, &form.CB_ExPartner, &form.CB_ExPacient, &form.CB_Karty,
                                  &form.CB_Doklady, &form.CB_Ciselniky, &form.CB_OrgStruktura})
      group->Checked = true;
    check("table groups: all", true);
    ASSERT_EQ(form.PageIndex(), 2);
    if (run.first_plays) {
      // The first station plays; its results lead to the declined one, the last: Next
      // then goes on to finishing with the station played.
      check("PC1 before its play-in", false);
      start->click();
      Application()->ProcessMessages();
      ASSERT_EQ(form.PageIndex(), 3) << JoinBoxes(boxes);
      check("PC1's results, a station after it", true);
      ASSERT_EQ(form.PageIndex(), 2);
      check("PC0 before its play-in, the last", false);
      start->click();
      Application()->ProcessMessages();
      ASSERT_EQ(form.PageIndex(), 2);
      ASSERT_TRUE(form.StationLeftOut(1));
      back_and_again("PC0 declined, the last, PC1 played");
      ASSERT_EQ(form.PageIndex(), 2) << JoinBoxes(boxes);
      ASSERT_TRUE(form.StationLeftOut(1));
      check("PC0 declined again, the last, PC1 played", true);
      ASSERT_EQ(form.PageIndex(), 4) << JoinBoxes(boxes);
      check("finishing (Finally is its button)", false);
      form.Btn_StornoClick();
      Application()->ProcessMessages();
      if (HasFailure()) {
        std::string all;
        for (const std::string& st : seen) all += st + "\n";
        ADD_FAILURE() << "states met:\n" << all << JoinBoxes(boxes);
        break;
      }
      continue;
    }
    // Page 2: the first station before its play-in (Start is its button), then declined.
    check("PC0 before its play-in", false);
    start->click();
    Application()->ProcessMessages();
    ASSERT_EQ(form.PageIndex(), 2);
    ASSERT_TRUE(form.StationLeftOut(0));
    const bool alone = form.StationFiles().Count() == 1;
    if (alone) {
      // Answered Yes the second time: the station plays.
      version_yes = true;
      back_and_again("PC0 declined, alone");
      ASSERT_EQ(form.PageIndex(), 3) << JoinBoxes(boxes);
      EXPECT_FALSE(form.StationLeftOut(0));
      check("PC0's results after its second Start", true);
      ASSERT_EQ(form.PageIndex(), 4);
      check("finishing (Finally is its button)", false);
    }
    if (!alone) check("PC0 declined", true);
    if (!alone) {
      ASSERT_EQ(form.StationIndex(), 1);
      check("PC1 before its play-in", false);
      start->click();
      Application()->ProcessMessages();
      ASSERT_EQ(form.PageIndex(), 3) << JoinBoxes(boxes);
      check("PC1's results", true);
      ASSERT_EQ(form.PageIndex(), 4);
      check("finishing (Finally is its button)", false);
    }
    form.Btn_StornoClick();
    Application()->ProcessMessages();
    std::string all;
    for (const std::string& s : seen) all += s + "\n";
    if (HasFailure()) {
      ADD_FAILURE() << "states met:\n" << all << JoinBoxes(boxes);
      break;
    }
  }
}

}  // namespace
}  // namespace pelvar::test
