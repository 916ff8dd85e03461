// The data module without a database: the protocol words of the settings file, the
// server a letter selects, the progress windows and their controls as a view sees them,
// the text helpers, the state a new module starts with, and "Errors.txt".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/screen.h"
#include "support/process.h"
#include "sync/DmMeld.h"
#include "sync/MeldrunFields.h"
#include "main_form_double.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// Each text goes through both parsers, which must agree on the match although they return
// different enumerations. "tcp spx" shows that TCP is tested before SPX, and an empty or unknown
// text falls back to the local protocol.
TEST(DmMeld, ProtocolWordsFirstMatchWinsIgnoringCase) {
  struct Case {
    const char* text;
    TProtocol service;
    TIB_Protocol connect;
  } cases[] = {
      {"local", TProtocol::Local, cpLocal},
      {"tcp/ip", TProtocol::TCP, cpTCP_IP},
      {"TCP Local", TProtocol::Local, cpLocal},  // Local is tested first
      {"NamedPipe", TProtocol::NamedPipe, cpNetBEUI},
      {"spx", TProtocol::SPX, cpNovell},
      {"tcp spx", TProtocol::TCP, cpTCP_IP},
      {"", TProtocol::Local, cpLocal},
      {"token ring", TProtocol::Local, cpLocal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TDMMeldrun::ServiceProtocolFromText(c.text), c.service) << c.text;
    EXPECT_EQ(TDMMeldrun::ConnectProtocolFromText(c.text), c.connect) << c.text;
  }
}

// The first module sees no settings and shows the defaults; the second sees all three entries. The
// inner scope ends the first one before the second is created, because the module registers itself
// in DMMeldrun() and its destructor clears that pointer.
TEST(DmMeld, CreationReadsTheServerSettingsThroughTheMainForm) {
  MainFormDouble form;
  {
    TDMMeldrun dm(nullptr, form);
    EXPECT_EQ(DMMeldrun(), &dm);
    EXPECT_EQ(dm.MainServerName(), "localhost");
    EXPECT_EQ(dm.MainServerProtocol(), TProtocol::Local);
    EXPECT_EQ(dm.ConnectProtocol(), cpLocal);
    EXPECT_EQ(dm.BackupTotal, 0);
    EXPECT_EQ(dm.RestoreTotal, 0);
    EXPECT_EQ(dm.BackupSettings().ServerName, "localhost");
    EXPECT_EQ(dm.RestoreSettings().PageSize, 0);
    EXPECT_FALSE(dm.ProgressWindow()->Visible());
    EXPECT_EQ(dm.ProgressWindow()->LabelInfo().Caption(), CZ("Fáze"));
  }
  EXPECT_EQ(DMMeldrun(), nullptr);

  // The entries are set before construction, since the module reads them while it is being
  // created. MyProtocol decides the database connection and ServerProtocol the services,
  // independently of each other.
  form.Ini["SERVER/ServerName"] = "pelvar-main";
  form.Ini["SERVER/ServerProtocol"] = "TCP/IP";
  form.Ini["WORKSTATION/MyProtocol"] = "tcp";
  TDMMeldrun dm(nullptr, form);
  EXPECT_EQ(dm.MainServerName(), "pelvar-main");
  EXPECT_EQ(dm.MainServerProtocol(), TProtocol::TCP);
  EXPECT_EQ(dm.ConnectProtocol(), cpTCP_IP);
}

// Only an upper-case "M" is the main server; its empty name becomes "localhost".
TEST(DmMeld, ServerLetterSelectsServiceServerAndProtocol) {
  MainFormDouble form;
  form.Ini["SERVER/ServerName"] = "";
  form.Ini["SERVER/ServerProtocol"] = "TCP";
  TDMMeldrun dm(nullptr, form);
  struct Case {
    char letter;
    bool main;
  } cases[] = {{'M', true}, {'m', false}, {'L', false}, {'A', false}};
  // The run calls come first because the checks below read what those calls stored in the
  // services. The same services serve several letters in turn: 'm', 'L' and 'A' share
  // IBBackupService1 and IBRestoreService1.
  for (const Case& c : cases) {
    ASSERT_TRUE(dm.RunBackupService("/tmp/x.fdb", "/tmp/x.fbk", false, false, true,
                                    TBackupOptions{TBackupOption::IgnoreLimbo}, c.letter));
    ASSERT_TRUE(dm.RunRestoreService("/tmp/y.fdb", "/tmp/x.fbk", false, false, true,
                                     TRestoreOptions{TRestoreOption::Replace}, 0, 0, c.letter));
    TIBBackupService* backup = dm.BackupServiceFor(c.letter);
    TIBRestoreService* restore = dm.RestoreServiceFor(c.letter);
    EXPECT_EQ(backup, c.main ? dm.IBBackupService() : dm.IBBackupService1()) << c.letter;
    EXPECT_EQ(restore, c.main ? dm.IBRestoreService() : dm.IBRestoreService1()) << c.letter;
    EXPECT_EQ(backup->Protocol(), c.main ? TProtocol::TCP : TProtocol::Local) << c.letter;
    // The empty name turns into "localhost" for the main server only; the other service keeps an
    // empty name and the local protocol, even though the settings say TCP.
    EXPECT_EQ(backup->ServerName(), c.main ? "localhost" : "") << c.letter;
    EXPECT_EQ(restore->Protocol(), backup->Protocol());
    EXPECT_FALSE(backup->Active());
    // The settings reach the services as the wrappers use them.
    EXPECT_EQ(backup->DatabaseName(), "/tmp/x.fdb");
    // Text() ends each item with CR LF, the last one too, so a list of one file name still carries
    // a line end.
    EXPECT_EQ(backup->BackupFile()->Text(), "/tmp/x.fbk\r\n");
    EXPECT_TRUE(backup->Verbose());
    EXPECT_EQ(backup->Params()->Text(), "user_name=sysdba\r\npassword=masterkey\r\n");
    EXPECT_EQ(restore->DatabaseName()->Text(), "/tmp/y.fdb\r\n");
    // Zeros were passed for both numbers of the restore call, and the service still ends up with a
    // page size of 4096.
    EXPECT_EQ(restore->PageSize(), 4096);
    EXPECT_TRUE(restore->Options().Contains(TRestoreOption::Replace));
  }
}

// 4 and -1 lie just outside the accepted modes 0 to 3 on either side. Both calls must return false
// before any window is shown or service activated, hence the empty list of view updates.
TEST(DmMeld, ModeOutsideTheFourDoesNothing) {
  MainFormDouble form;
  TDMMeldrun dm(nullptr, form);
  TRecordingPracujiView view;
  EXPECT_FALSE(dm.BackupDatabase("/nonexistent/a.fdb", "/nonexistent/a.fbk", 4, "x", 'L', 0, 0));
  EXPECT_FALSE(dm.RestoreDatabase("/nonexistent/a.fdb", "/nonexistent/a.fbk", -1, "x", 'L', 0, 0));
  EXPECT_TRUE(view.Updates().empty());
  EXPECT_FALSE(dm.IBBackupService1()->Active());
}

TEST(DmMeld, ProgressWindowForTheWizardsSteps) {
  MainFormDouble form;
  TRecordingPracujiView view;
  TDMMeldrun dm(nullptr, form);
  // The numbers are passed as top, then left: 40 arrives in Top and 30 in Left.
  dm.ShowProgress(CZ("Rozzipování archivu.."), "/media/a.zip", 40, 30);
  // This refers to the live window and follows later calls, while the snapshot below is a copy and
  // has to be taken again after each change.
  const TfrmPracuji& w = *dm.ProgressWindow();
  ASSERT_FALSE(view.Updates().empty());
  TPracujiSnapshot s = view.Updates().back();
  EXPECT_TRUE(s.Visible);
  EXPECT_EQ(s.Left, 30);
  EXPECT_EQ(s.Top, 40);
  EXPECT_EQ(s.LabelInfo, CZ("Rozzipování archivu.."));
  EXPECT_TRUE(s.StatusBarVisible);
  EXPECT_EQ(s.StatusText, "/media/a.zip");
  EXPECT_EQ(Screen()->Cursor(), crHourGlass);

  // Showing the bar makes room for it: the label moves up from 125 to 115 and the panel grows from
  // 19 to 30. The step is a hundredth of the maximum.
  dm.ShowProgressBar(1250);
  EXPECT_EQ(w.LabelInfo().Top(), 115);
  EXPECT_EQ(w.PanelStatus().Height(), 30);
  EXPECT_EQ(w.ProgressBarPracuji().Height(), 10);
  EXPECT_EQ(w.ProgressBarPracuji().Max(), 1250);
  EXPECT_EQ(w.ProgressBarPracuji().Step(), 13);  // 12.5 to the nearest
  dm.SetProgressPosition(600);
  EXPECT_EQ(view.Updates().back().ProgressPosition, 600);
  dm.SetProgressPosition(5000);  // the bar keeps within its range
  EXPECT_EQ(view.Updates().back().ProgressPosition, 1250);
  dm.SetProgressText(CZ("Kontrola identifikace..."));
  EXPECT_EQ(view.Updates().back().StatusText, CZ("Kontrola identifikace..."));

  // Hiding the bar must undo the whole layout change and also reset the position, so that the next
  // use does not start at the old 1250.
  dm.HideProgressBar();
  EXPECT_FALSE(w.ProgressBarPracuji().Visible());
  EXPECT_EQ(w.ProgressBarPracuji().Height(), 0);
  EXPECT_EQ(w.ProgressBarPracuji().Position(), 0);
  EXPECT_EQ(w.PanelStatus().Height(), 19);
  EXPECT_EQ(w.LabelInfo().Top(), 125);
  // The window, its status bar and the hourglass cursor were switched on together by ShowProgress
  // and must go together.
  dm.HideProgress();
  s = view.Updates().back();
  EXPECT_FALSE(s.Visible);
  EXPECT_FALSE(s.StatusBarVisible);
  EXPECT_FALSE(w.StatusBarPracuji().Enabled());
  EXPECT_EQ(Screen()->Cursor(), crDefault);
}

// A text the caller gives up is trimmed in place to what Trim makes of it: blanks and
// control characters around it go, those inside stay, short and long texts alike.
TEST(DmMeld, TrimTakenIsTrim) {
  const AnsiString long_text(40, 'x');
  // The literal with \x01 is split before C because a hex escape takes in every hex digit that
  // follows, and "\x01C" would be a single character. The bytes \xe1 and \xe8 are letters that are
  // negative where char is signed, so the trimming must not mistake them for control characters.
  const AnsiString cases[] = {"",
                              " ",
                              "\t\r\n ",
                              "ABC",
                              " ABC",
                              "ABC ",
                              "\tA B\x01" "C\n",
                              " \x01 12 \x1f",
                              "a\xe1\xe8 ",
                              " " + long_text + " x ",
                              long_text,
                              "\n" + long_text};
  for (const AnsiString& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    // The text is const, so TrimTaken works on a copy of its own and Trim gets the same untouched
    // input.
    EXPECT_EQ(play::TrimTaken(text), Trim(text));
  }
}

// CutToken removes the token and its separator from the caller's text. A token found before a
// separator is trimmed: "A | B|C " gives "A", then "B". Without a separator, the whole remainder
// is returned as it is and the text becomes empty.
TEST(DmMeld, CutTokenAndSplitToList) {
  AnsiString text = "A | B|C ";
  EXPECT_EQ(TDMMeldrun::CutToken(text, '|'), "A");
  EXPECT_EQ(TDMMeldrun::CutToken(text, '|'), "B");
  EXPECT_EQ(TDMMeldrun::CutToken(text, '|'), "C ");  // the rest, untrimmed
  EXPECT_EQ(text, "");
  text = " whole ";
  EXPECT_EQ(TDMMeldrun::CutToken(text, '|'), " whole ");
  EXPECT_EQ(text, "");

  struct Case {
    const char* text;
    std::vector<AnsiString> items;
  } cases[] = {
      {"a||b", {"a", "", "b"}},
      {"a|", {"a"}},
      {"", {}},
      {"PACIENT|12|345", {"PACIENT", "12", "345"}},
  };
  TStringList list;
  for (const Case& c : cases) {
    // The leftover item proves that SplitToList empties the list before filling it; otherwise it
    // would show up in every comparison.
    list.Add("stale");
    EXPECT_EQ(TDMMeldrun::SplitToList(&list, c.text, '|'), static_cast<int32_t>(c.items.size())) << c.text;
    std::vector<AnsiString> got;
    for (int32_t i = 0; i < list.Count(); ++i) got.push_back(list.Strings(i));
    EXPECT_EQ(got, c.items) << c.text;
  }
  // A null list is tolerated and counts as no items.
  EXPECT_EQ(TDMMeldrun::SplitToList(nullptr, "a|b", '|'), 0);

  // Positions are 1-based: in C:\a\b.fdb the backslashes are characters 3 and 5. That leaves 0
  // free to mean not found.
  EXPECT_EQ(TDMMeldrun::LastCharPos('\\', "C:\\a\\b.fdb"), 5);
  EXPECT_EQ(TDMMeldrun::LastCharPos('/', "abc"), 0);
  EXPECT_EQ(TDMMeldrun::LastCharPos('a', "a"), 1);
}

// The main database named by a symbolic link is replaced where the link leads only
// through links root or this user made, each on the way; any other name (a practice
// user's link at any hop or as a folder on the way, a loop, a link to a folder or to
// nothing) is restored as it is named.
TEST(DmMeld, TheFileALinkLeadsToOnlyThroughTrustedLinks) {
  TempDir dir("pelvar-linkleads");
  constexpr uid_t kOtherUser = 4343;
  // Only root may give a link to another user, so the cases with a foreign owner are made and
  // checked only under root.
  const bool root = ::geteuid() == 0;
  fs::create_directories(dir.File("real/sub"));
  fs::create_directories(dir.File("data"));
  WriteFile(dir.File("real/main.fdb"), "main");
  WriteFile(dir.File("real/sub/main.fdb"), "main");
  // lchown changes the owner of the link itself, where chown would follow it to the target. The
  // group argument -1 leaves the group alone. A failed ASSERT returns from this lambda only, not
  // from the test.
  const auto link = [&](const std::string& to, const std::string& name, uid_t owner) {
    fs::create_symlink(to, dir.File(name));
    if (owner != ::geteuid()) ASSERT_EQ(::lchown(dir.File(name).c_str(), owner, static_cast<gid_t>(-1)), 0);
  };
  const uid_t me = ::geteuid();
  link(dir.File("real/main.fdb"), "data/abs.fdb", me);
  // Relative targets are resolved from the folder that holds the link, here data, and not from the
  // current directory.
  link("../real/main.fdb", "data/rel.fdb", me);
  link("abs.fdb", "data/chain.fdb", me);
  link(dir.File("real"), "data/folder", me);
  link(dir.File("real/gone.fdb"), "data/dangling.fdb", me);
  link("loop2.fdb", "data/loop1.fdb", me);
  link("loop1.fdb", "data/loop2.fdb", me);
  // The ".." has to be taken after following the folder link: data/folder leads to real, its
  // parent is the temporary folder, and real/main.fdb exists there. Shortening the text first
  // would give data/real/main.fdb, which does not exist.
  link("folder/../real/main.fdb", "data/through_folder_link.fdb", me);
  if (root) {
    link(dir.File("real/main.fdb"), "data/other.fdb", kOtherUser);
    // The first hop belongs to this user and the second to the other one, so checking only the
    // named link would wrongly accept it.
    link("other.fdb", "data/via_other.fdb", me);
    fs::create_directories(dir.File("shared"));
    link(dir.File("real/sub"), "shared/otherfolder", kOtherUser);
    // Here the foreign link is not a hop of its own but a folder inside the target path, which
    // must be checked as well.
    link(dir.File("shared/otherfolder/main.fdb"), "data/through_other_folder.fdb", me);
  }
  const struct {
    std::string name;
    std::string leads_to;  // "" where the name is restored as it is named
    bool needs_root = false;
  } rows[] = {
      {"real/main.fdb", ""},
      {"data/abs.fdb", "real/main.fdb"},
      {"data/rel.fdb", "real/main.fdb"},
      {"data/chain.fdb", "real/main.fdb"},
      {"data/folder/main.fdb", "real/main.fdb"},
      {"data/through_folder_link.fdb", "real/main.fdb"},
      {"data/folder", ""},
      {"data/dangling.fdb", ""},
      {"data/loop1.fdb", ""},
      {"data/other.fdb", "", true},
      {"data/via_other.fdb", "", true},
      {"data/through_other_folder.fdb", "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without root these links were never created, so the rows would test nothing.
    if (row.needs_root && !root) continue;
    const std::string named = dir.File(row.name);
    const std::string got = FileTheLinkLeadsTo(AnsiString(named));
    if (row.leads_to.empty()) {
      EXPECT_EQ(got, named);
    } else {
      std::error_code ec;
      // File identity is compared, not spelling, so the returned path may be written differently.
      // Both main.fdb files hold the same text, so their contents could not tell them apart. The
      // second check demands that the result is the end of the chain and not another link.
      EXPECT_TRUE(fs::equivalent(got, dir.File(row.leads_to), ec)) << got;
      EXPECT_FALSE(fs::is_symlink(got)) << got;
    }
  }
}

TEST(DmMeld, CreationResetsTheRunState) {
  MainFormDouble form;
  TDMMeldrun dm(nullptr, form);
  EXPECT_EQ(dm.PageNo, 1);
  EXPECT_EQ(dm.SourceRowCount, 0);
  EXPECT_EQ(dm.PageLastKey, 0);
  EXPECT_FALSE(dm.CyclesPrepared);
  EXPECT_FALSE(dm.IsLastCycle);
  // The start value lies above the real versions used in these tests, so the first lower version
  // checked can replace it.
  EXPECT_EQ(dm.LowestVersion, 999999);
  EXPECT_EQ(dm.ErrorList().Count(), 0);
  // Each transaction and query must be tied to its own side. The temporary source query runs in a
  // separate transaction from the main source one, though both use the same connection.
  EXPECT_EQ(dm.REZTransactionSrc()->IB_Connection(), dm.Src());
  EXPECT_EQ(dm.REZTransactionTmpSrc()->IB_Connection(), dm.Src());
  EXPECT_EQ(dm.IBQueryTmpSrc()->IB_Transaction(), dm.REZTransactionTmpSrc());
  EXPECT_EQ(dm.IBQueryDst()->IB_Transaction(), dm.REZTransactionDst());
  EXPECT_EQ(dm.IBTableOrigSave()->IB_Connection(), dm.Dst());
  EXPECT_EQ(dm.MemoryDokladPolozka()->Name(), "MemoryDokladPolozka");
  // Without station lists a mapping has nowhere to go.
  EXPECT_THROW(dm.AddIdMapping("PACIENT", "1", "2"), EListError);
  dm.InitStationLists(1);
  dm.AddIdMapping("PACIENT", "12", "345");
  // Station 1 is at index 0. An entry is table, old key and new key joined by "|", the form that
  // SplitToList takes apart again.
  EXPECT_EQ(dm.StationMappings()[0]->Text(), "PACIENT|12|345\r\n");
}

// "Errors.txt" in the current directory, Windows-1250 lines ended by CR LF, written when
// the module goes and only when there is a failed record.
TEST(DmMeld, ErrorsTxtOnlyWhenThereAreErrors) {
  TempDir dir("pelvar-errors");
  const fs::path before = fs::current_path();
  // The module writes to a relative path, so the test moves into an empty folder to keep an older
  // Errors.txt from deciding the result.
  fs::current_path(dir.Path());
  MainFormDouble form;
  {
    TDMMeldrun dm(nullptr, form);
  }
  EXPECT_FALSE(fs::exists("Errors.txt"));
  {
    TDMMeldrun dm(nullptr, form);
    dm.ErrorList().Add(CZ("DOKLAD 12: chyba uložení"));
    dm.ErrorList().Add("DOKLAD 13");
  }
  // The directory is restored before the temporary folder is removed; the file is then read by its
  // full path.
  fs::current_path(before);
  EXPECT_EQ(ReadFile(dir.File("Errors.txt")), CZ("DOKLAD 12: chyba uložení") + "\r\nDOKLAD 13\r\n");
}

// Ten steps fill the default range of 100, and the eleventh wraps to 0 instead of staying at the
// end. SetProgressPosition behaves differently and stops at the maximum.
TEST(Pracuji, ProgressBarStepsAndWraps) {
  TfrmPracuji w(nullptr);
  TPracujiProgressBar& bar = w.ProgressBarPracuji();
  EXPECT_EQ(bar.Max(), 100);
  for (int i = 0; i < 10; ++i) bar.StepIt();
  EXPECT_EQ(bar.Position(), 100);
  bar.StepIt();
  EXPECT_EQ(bar.Position(), 0);
  bar.SetPosition(80);
  // Lowering the maximum below the current position pulls the position down with it, from 80 to
  // 50.
  bar.SetMax(50);
  EXPECT_EQ(bar.Position(), 50);
  EXPECT_EQ(w.ClientWidth(), 199);
  EXPECT_EQ(w.ClientHeight(), 163);
  TfrmPracujiMemo m(nullptr);
  EXPECT_EQ(m.ClientWidth(), 201);
  EXPECT_EQ(m.ClientHeight(), 243);
  EXPECT_EQ(TPracujiForm::WorkingText(), CZ("Moment prosím, pracuji..."));
}

}  // namespace
}  // namespace pelvar::test
