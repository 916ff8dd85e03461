// Pieces the finishing tests share: the wizard form with the steps the tests drive opened
// up, and a dialog responder that answers every box with its default button.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "support/practice.h"
#include "support/process.h"
#include "sync/BkpResUtils.h"
#include "sync/DmMeld.h"
#include "sync/Pracuji.h"
#include "sync/Meldrun.h"
#include "wizard/MldrMain.h"

namespace pelvar::test {

class FinishWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  using TFrmMldrMain::AddPreparedStation;
  using TFrmMldrMain::SetJournalMark;
  using TFrmMldrMain::SetTriggerState;
  ~FinishWizard() override { BeforeDestruction(); }

 protected:
  std::unique_ptr<TMeldrun> NewEngine() override {
    auto engine = TFrmMldrMain::NewEngine();
    engine->ReferenceDate = PracticeToday();
    return engine;
  }
};

// Answers every dialog with its default button and keeps the texts (UTF-8).
class DialogLog {
 public:
  DialogLog() {
    previous_ = SetDialogResponder([this](const TDialogRequest& r) {
      texts.push_back(AnsiToUtf8(r.Text));
      return r.DefaultResult != mrNone ? r.DefaultResult : mrOk;
    });
  }
  ~DialogLog() { SetDialogResponder(previous_); }
  DialogLog(const DialogLog&) = delete;
  DialogLog& operator=(const DialogLog&) = delete;
  std::vector<std::string> texts;

 private:
  TDialogResponder previous_;
};

// The wizard of the practice in dir on page 4, its two stations played (the working
// directory as the play-in leaves it: MAINDATA/Main.fdb, the unpacked PC1 archive and the
// PC2 backup on its medium), with the journal marks of both stations. PC2's result goes
// to `pc2_medium` (a zip archive there is zipped as PC1's is).
inline std::unique_ptr<FinishWizard> PlayedWizard(const std::string& dir, int mark1, int mark2,
                                                  const std::string& pc2_medium = "media2/Pelvar.gbk") {
  auto w = std::make_unique<FinishWizard>(AnsiString(dir + "/"));
  TDMMeldrun* dm = w->MakeDataModule();
  w->AddPreparedStation(dir + "/MAINDATA/Stanice.fbk", dir + "/media1/Stanice.zip", "PC1");
  w->AddPreparedStation(dir + "/media2/Pelvar.gbk", dir + "/" + pc2_medium, "PC2");
  w->SetJournalMark(0, mark1);
  w->SetJournalMark(1, mark2);
  dm->InitStationLists(2);
  w->SetStationIndex(0);
  dm->OpenDst(dir + "/MAINDATA/Main.fdb", AdministratorUser, AdministratorPassword);
  w->SetTriggerState(dm->SetJournalTriggers(0));
  w->Show();
  w->SetPageIndex(4);
  w->CB_VerifyZaloha.Checked = false;
  return w;
}

// Whether the progress window shows the harmonised database halfway to the main
// database's place ("main.fdb.restoring" beside it): restored there from the harmonised
// backup (the restore's lines in the memo: the window shows an earlier restore's lines
// until this one starts), or copied there from the backup's checked restore (the bar at
// 30 % or more).
inline bool MainRestoreHalfway(const TPracujiForm& form) {
  if (AnsiToUtf8(form.LabelInfo().Caption()) != "Rozbalení sehrané databáze...") return false;
  if (form.Kind() == TPracujiForm::TKind::Plain)
    return static_cast<const TfrmPracuji&>(form).ProgressBarPracuji().Position() >= 30;
  if (form.Kind() != TPracujiForm::TKind::Memo) return false;
  const auto& lines = static_cast<const TfrmPracujiMemo&>(form).MemoPracuji().Lines();
  return lines.size() >= 30 && std::any_of(lines.begin(), lines.end(), [](const AnsiString& l) {
           return l.find("created database") != AnsiString::npos && l.find("main.fdb.restoring") != AnsiString::npos;
         });
}

// The practice the finishing suites play: the main database, the harmonised working
// database (told apart by a row of its own) and two played station databases, made in a
// new directory named after prefix; marks receives each station's highest journal id.
inline std::unique_ptr<TempDir> MakeFinishPractice(const char* prefix, int marks[2]) {
  auto practice = std::make_unique<TempDir>(prefix);
  const CommandResult r =
      GeneratePractice({"--seed", "finish", "--size", "small", "--main", practice->File("main.fdb"), "--station",
                        practice->File("st1.fdb"), "--station", practice->File("st2.fdb")});
  if (r.exit_code != 0) throw std::runtime_error("practice generation failed: " + r.output);
  std::filesystem::copy_file(practice->File("main.fdb"), practice->File("harm.fdb"));
  Query(practice->File("harm.fdb"),
        "insert into POHLAVI (ID_POHLAVI, POHLAVI) values (999001, 'sehraná');\ncommit;");
  for (int i = 0; i < 2; ++i) {
    marks[i] = std::stoi(
        QueryOne(practice->File(i == 0 ? "st1.fdb" : "st2.fdb"), "select max(ID_ZURNAL) as V from ZURNAL;"));
  }
  return practice;
}

// A program folder `root` as preparation and the play-in of both stations leave it: the
// settings file, main in "data", the harmonised working database and the two played
// station databases in "MAINDATA", and the stations' files on their media.
inline void LayOutPlayedPractice(const std::string& root, const TempDir& practice) {
  namespace fs = std::filesystem;
  const auto at = [&root](const std::string& f) { return root + "/" + f; };
  for (const char* d : {"data", "media1", "media2", "zaloha", "MAINDATA"}) fs::create_directories(at(d));
  WriteFile(at("Meldrun.ini"),
            "[DATABAZE]\r\nPath=" + at("data") + "\r\nDBFileName=main.fdb\r\nBkpPath=" + at("zaloha") + "\r\n");
  fs::copy_file(practice.File("main.fdb"), at("data/main.fdb"));
  fs::copy_file(practice.File("harm.fdb"), at("MAINDATA/Main.fdb"));
  fs::copy_file(practice.File("st1.fdb"), at("MAINDATA/stanice.fdb"));
  fs::copy_file(practice.File("st2.fdb"), at("MAINDATA/pelvar.gdb"));
  WriteFile(at("MAINDATA/Stanice.fbk"), "unpacked backup of PC1");
  WriteFile(at("media1/Stanice.zip"), "original archive of PC1");
  WriteFile(at("media2/Pelvar.gbk"), "original backup of PC2");
}

// What a run left in folder root (the given entries: files or folders) kept in folder
// aside, and put back in root later, byte for byte with permissions and times: a test
// that needs the state an expensive run leaves (a finishing killed at a point) once more
// makes it once. The state goes back to the same place, so that the paths the wizard
// wrote into its records and the registry stay right. The entries in `linked` go back as
// the same files (hard links, the same inodes) where the wizard tells a file by its inode
// (the backup generations of a rotation under way); the wizard only renames and removes
// those, never writes into them.
inline void KeepState(const std::string& root, const std::string& aside, const std::vector<std::string>& entries,
                      const std::vector<std::string>& linked = {}) {
  std::filesystem::remove_all(aside);
  std::filesystem::create_directories(aside);
  for (const std::string& e : entries) {
    if (!std::filesystem::exists(root + "/" + e)) continue;
    const bool link = std::find(linked.begin(), linked.end(), e) != linked.end();
    const CommandResult r = RunCommand({"cp", link ? "-al" : "-a", root + "/" + e, aside + "/"});
    if (r.exit_code != 0) throw std::runtime_error("cannot keep " + root + "/" + e + ": " + r.output);
  }
}
inline void PutStateBack(const std::string& root, const std::string& aside, const std::vector<std::string>& entries,
                         const std::vector<std::string>& linked = {}) {
  for (const std::string& e : entries) {
    std::filesystem::remove_all(root + "/" + e);
    if (!std::filesystem::exists(aside + "/" + e)) continue;
    const bool link = std::find(linked.begin(), linked.end(), e) != linked.end();
    const CommandResult r = RunCommand({"cp", link ? "-al" : "-a", aside + "/" + e, root + "/"});
    if (r.exit_code != 0) throw std::runtime_error("cannot put back " + root + "/" + e + ": " + r.output);
  }
  // The finishing record names the harmonised backup the run made by its file; put back as
  // a copy, that file is now the copy.
  const std::string record = root + "/MAINDATA/Dokonceni.txt";
  struct stat backup {};
  if (!std::filesystem::exists(record) || ::lstat((root + "/MAINDATA/Pelvar.gbk").c_str(), &backup) != 0) return;
  std::string text = ReadFile(record);
  const size_t at = text.find("Backup=");
  if (at == std::string::npos) return;
  const size_t end = text.find_first_of("\r\n", at);
  text.replace(at, (end == std::string::npos ? text.size() : end) - at,
               "Backup=" + std::to_string(static_cast<unsigned long long>(backup.st_dev)) + ":" +
                   std::to_string(static_cast<unsigned long long>(backup.st_ino)));
  WriteFile(record, text);
}

}  // namespace pelvar::test
