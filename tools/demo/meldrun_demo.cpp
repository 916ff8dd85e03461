// The wizard run on a demo practice, with a user at the keyboard simulated: the program
// (MeldrunMain, exactly as `meldrun` runs it) reads its settings file and registry from
// the practice directory; the simulated user waits until the first page is valid, lets
// the wizard prepare, goes on to the play-in page, ticks "Automaticky pokračovat s daty
// dalších počítačů" and presses Start once. From there the wizard goes through every
// station and finishing by itself (its automatic continuation); the user answers every
// message box with its default button, as pressing Enter would, and closes the last page
// with OK. Buttons are pressed through the wizard's own private message (Next, Start) or
// the OK button's click.
//
// Boxes the wizard shows as it opens (a refused start, the notice of what an ended run
// left) are answered the same way.
//
// Usage: meldrun_demo <practice directory>
// Prints what the last page says, where the results are and one line per station; exits
// with the wizard's own exit status (the run's outcome: 0 only when every station was
// played and delivered and every changed row arrived), 1 when the wizard said it finished
// but a station's medium lacks its new file, 64 on a wrong command line.
#include <QApplication>
#include <QtGlobal>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sysutils.h"
#include "wizard/MldrMain.h"
#include "tools/demo/wizard_user.h"
#include "wizard/MldrMainView.h"

namespace {

namespace fs = std::filesystem;
using namespace pelvar;

std::string U(const AnsiString& text) { return AnsiToUtf8(text); }

struct StationSummary {
  std::string ident, source;
  std::string counters[7];
};

// Passes every change on to the window and keeps what the results page shows.
class Recorder : public TMldrMainView {
 public:
  TMldrMainView* window = nullptr;
  std::map<int32_t, StationSummary> stations;
  std::string last_action;
  // What the last page says: how the run ended, then the stations left out, the rows
  // that did not arrive and those that never can.
  std::vector<std::string> end_page;

  void Update(const TFrmMldrMain& form) override {
    if (window) window->Update(form);
    const int32_t i = form.StationIndex();
    if (form.PageIndex() == 2 && form.Animate1Active && U(form.L_Action) != last_action) {
      last_action = U(form.L_Action);
      if (!last_action.empty())
        std::printf("  [%s] %s\n", U(form.StationIdents().Strings(i)).c_str(), last_action.c_str());
    }
    if (form.PageIndex() == 3 && i < form.StationIdents().Count() && !stations.count(i)) {
      StationSummary& s = stations[i];
      s.ident = U(form.StationIdents().Strings(i));
      s.source = U(form.StationSources().Strings(i));
      const AnsiString* c[7] = {&form.L_RC, &form.L_SDC, &form.L_CRC, &form.L_IEC,
                                &form.L_SC, &form.L_CEC, &form.L_DEC};
      for (int k = 0; k < 7; ++k) s.counters[k] = U(*c[k]);
      std::printf("Stanice %s sehrána: %s záznamů ke zpracování.\n", s.ident.c_str(), s.counters[0].c_str());
      last_action.clear();
    }
    if (form.PageIndex() == 5) {
      end_page.clear();
      for (const AnsiString* text : {&form.L_Hotovo, &form.L_Vynechane, &form.L_Nedosle, &form.L_Nesehratelne})
        if (!text->empty()) end_page.push_back(U(*text));
    }
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: meldrun_demo <practice directory>\n");
    return 64;
  }
  // The offscreen platform's notes on what it cannot do say nothing about the run.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg || text.startsWith("This plugin does not support") ||
        text.startsWith("QStandardPaths:"))
      return;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  });
  const std::string dir = fs::absolute(argv[1]).lexically_normal().string();
  const AnsiString exe_dir = Utf8ToAnsi(dir.back() == '/' ? dir : dir + "/");

  Recorder recorder;
  demo::WizardUser person;
  bool finished = false;
  std::string data_path, db_file, bkp_path, work_dir, archive_dir;
  int last_page = -1;
  auto last_change = std::chrono::steady_clock::now();

  char name[] = "meldrun";
  char* args[] = {name, nullptr};
  int qt_argc = 1;
  // The user reads every box and presses its default button, from the moment the
  // wizard opens (a box shown while it opens comes before its first page).
  const auto opening = [&](TFrmMldrMain& form) {
    data_path = U(form.Settings().DataPath());
    db_file = U(form.Settings().DBFileName());
    bkp_path = U(form.Settings().BkpPath());
    work_dir = U(form.Settings().WorkDir());
    archive_dir = U(form.Settings().ReadArchiveDir());
    auto* answerer = new QTimer(QCoreApplication::instance());
    QObject::connect(answerer, &QTimer::timeout, [] {
      demo::AnswerModalWindow(
          [](const std::string& text) {
            std::printf("  Dialog: %s\n", text.c_str());
            std::fflush(stdout);
          },
          [](const std::string& title) {
            std::printf("  Okno: %s\n", title.c_str());
            std::fflush(stdout);
          });
    });
    answerer->start(100);
  };
  const int rc = MeldrunMain(qt_argc, args, exe_dir, [&](TFrmMldrMain& form, TMldrMainQtView& view) {
    recorder.window = &view;
    form.SetView(&recorder);
    std::printf("Průvodce sehráváním dat: %d stanic(e) z registru, nastavení %sMeldrun.ini\n",
                static_cast<int>(form.SG_DataPaths.size()) - 1, U(exe_dir).c_str());
    auto* user = new QTimer(view.Window());
    QObject::connect(user, &QTimer::timeout, [&form, &view, &person, &finished, &last_page, &last_change] {
      if (QApplication::activeModalWidget()) return;  // the box answerer's
      const auto now = std::chrono::steady_clock::now();
      if (form.StepRunning()) {
        last_change = now;
        return;
      }
      if (form.PageIndex() != last_page) {
        last_page = form.PageIndex();
        last_change = now;
      }
      if (person.Act(form, view)) {
        finished = true;
        return;
      }
      // The wizard stopped where it cannot go on by itself: end the demo.
      if (now - last_change > std::chrono::seconds(30)) {
        std::printf("Průvodce se zastavil na stránce %d.\n", last_page);
        form.SetModalResult(mrCancel);
        Application()->Terminate();
      }
    });
    user->start(100);
  }, opening);

  std::printf("\nVýsledky:\n");
  std::printf("  hlavní databáze (sehraná): %s/%s\n", data_path.c_str(), db_file.c_str());
  std::printf("  zálohy hlavní databáze:    %s/Pelvar.cb0 ... Pelvar.cb4\n", bkp_path.c_str());
  std::printf("  pracovní soubory:          %s\n", archive_dir.c_str());
  std::printf("  protokol sehrávání:        %s/Import.txt\n", fs::current_path().string().c_str());
  bool delivered = true;
  for (const auto& [index, s] : recorder.stations) {
    const fs::path medium = s.source;
    fs::path old = medium;
    old.replace_extension(".old");
    const bool ok = fs::exists(medium) && fs::exists(old);
    delivered = delivered && ok;
    std::printf(
        "  %s: %s záznamů, uloženo %s, změněno %s, přeskočeno %s, chyby %s/%s/%s -> %s%s (původní %s)\n",
        s.ident.c_str(), s.counters[0].c_str(), s.counters[1].c_str(), s.counters[2].c_str(),
        s.counters[4].c_str(), s.counters[3].c_str(), s.counters[5].c_str(), s.counters[6].c_str(),
        medium.string().c_str(), ok ? "" : " CHYBÍ", old.filename().string().c_str());
  }
  std::printf("\n");
  if (recorder.end_page.empty()) {
    std::printf("%s\n", rc == TFrmMldrMain::roRefused ? "Průvodce odmítl sehrávání spustit (viz dialog výše)."
                                                       : "Sehrávání dat nebylo dokončeno.");
  }
  for (const std::string& text : recorder.end_page) std::printf("%s\n", text.c_str());
  if (finished && !delivered) {
    std::printf("Některá stanice nemá na svém médiu nový soubor.\n");
    return rc == TFrmMldrMain::roComplete ? TFrmMldrMain::roFault : rc;
  }
  std::printf("Návratový kód průvodce: %d\n", rc);
  return rc;
}
