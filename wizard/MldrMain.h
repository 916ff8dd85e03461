// The wizard's main form, headless: the six pages, the navigation buttons, the clock
// timer, the marker panel, the private message through which the wizard goes on by
// itself over several stations, the station grid and the table groups, and the
// preparation that Next runs on the first page. A view (the Qt window of
// MldrMainView.h) shows the state and calls the handlers; the whole wizard also runs
// without one.
//
// One busy guard: while any step works (preparation, a play-in, finishing), navigation,
// Start, Finish, the markers and closing the window are refused, also when the step's
// message pumping lets a click, a timer tick or a posted step through; a posted step
// that arrives meanwhile runs once the step has ended.
//
// The form is the data module's TMainFormLink.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "archive/abzipkit.h"
#include "platform/application.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/sharedfiles.h"
#include "platform/types.h"
#include "platform/variant.h"
#include "sync/KeyMappingIndex.h"
#include "sync/MainFormLink.h"
#include "wizard/BrowseDirectoryDlg.h"
#include "wizard/FormModel.h"
#include "wizard/MldrSettings.h"
#include "wizard/Qor_System.h"
#include "wizard/RunLock.h"

namespace pelvar {

class TDMMeldrun;
class TDataSet;
class TMeldrun;
struct TDeliveredKeys;
struct TGivenRows;
struct TFileMark;

// The private message the form posts to itself; WParam 2 presses Next, 3 Start,
// 4 Finish.
constexpr uint32_t WM_AUTOSTEP = WM_USER + 1000;

// The working copy of the main database in the working directory.
constexpr const char* kMainWorkingDatabase = "Main.fdb";

// The expected schema version of the practice databases.
constexpr int32_t ExpectedDatabaseVersion = 200824;

struct TButtonModel {
  AnsiString Caption;
  bool Visible = true;
  bool Enabled = true;
};

struct TCheckBoxModel {
  AnsiString Caption;
  bool Checked = false;
  bool Enabled = true;
};

struct TLabelModel {
  AnsiString Caption;
  bool Bold = false;
};

// A progress bar of the form.
struct TBarModel {
  int32_t Max = 100;
  int32_t Position = 0;
};

// An edit box of the form.
struct TEditModel {
  AnsiString Text;
  bool Enabled = true;
};

class TMldrMainView;
struct TLeftOutRow;
class TFinishJob;

// Key codes and shift state of the grid's key handler.
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_DOWN = 0x28;

class TFrmMldrMain : public TFormModel, public TMainFormLink {
 public:
  // FormCreate: reads the settings (exe_dir: the executable's directory with a
  // trailing delimiter; empty: the running executable's), creates the working
  // directory, the station lists and the form manager, and sets the colours. The data
  // module does not exist yet and is not used.
  explicit TFrmMldrMain(const AnsiString& exe_dir = AnsiString());
  ~TFrmMldrMain() override;

  // The data module, made by the program after the form (see MakeDataModule).
  TDMMeldrun* DataModule() const;
  // Makes the data module owned by this form (once) and returns it; the steps that
  // need it make it themselves where the program has not.
  TDMMeldrun* MakeDataModule();

  // The view is told of every change (nullptr: none).
  void SetView(TMldrMainView* view);
  // Tells the view.
  void Changed();

  // --- Settings
  TMldrSettings& Settings() { return settings_; }
  const TMldrSettings& Settings() const { return settings_; }

  // --- TMainFormLink
  AnsiString ReadIniString(const AnsiString& section, const AnsiString& ident,
                           const AnsiString& def) override;
  int32_t StationIndex() const override { return station_index_; }
  bool AutoContinue() const override { return auto_continue_; }
  bool JournalRecentOnly() const override { return CB_VerifyZaloha.Checked; }
  int32_t ProgressMax() const override { return ProgressBar.Max; }
  void SetProgressMax(int32_t value) override { ProgressBar.Max = value; }
  void SetProgressPosition(int32_t value) override { ProgressBar.Position = value; }
  void SetCountText(const AnsiString& text) override { L_Count = text; }
  void RepaintProgress() override { Changed(); }

  // --- State of Part "start-up and main form"
  void SetStationIndex(int32_t v) { station_index_ = v; }
  bool Busy() const { return busy_; }
  int32_t PressedMarker() const { return pressed_marker_; }
  TDateTime StartTime() const { return start_time_; }
  int32_t StepWeightTotal() const { return step_weight_total_; }
  // True while a step runs (the busy guard).
  bool StepRunning() const { return step_running_ > 0; }
  // Another run of the wizard holds the practice: this one said so, touched nothing
  // and closed.
  bool RunRefused() const { return run_refused_; }
  // The lock file of the practice's run, in the working directory.
  AnsiString RunLockPath() const;
  // The practice's group: the working directory's (made with the program folder's),
  // else the program folder's; root's (0) when neither has one of its own.
  gid_t PracticeGroup() const;
  // How the run ended, as the program's exit status: every station played and
  // delivered with every changed row arrived; a step failed and stopped the run;
  // stations were left out (the others finished, or nothing was left to finish); every
  // station was delivered but something did not come through (station rows that did
  // not arrive, the harmonised backup not among the backups); the start was refused
  // (another run holds the practice, the working directory cannot be used); the user
  // closed the wizard before its end with nothing failed.
  enum TRunOutcome : int32_t {
    roComplete = 0,
    roFault = 1,
    roPartial = 2,
    roIncomplete = 3,
    roRefused = 4,
    roClosed = 5,
  };
  TRunOutcome RunOutcome() const;
  // Rows of each station (in list order) whose saving into main failed in its play-in:
  // they did not arrive and stay marked at the station.
  const std::vector<int32_t>& RowsNotArrived() const { return rows_not_arrived_; }
  // Whether Meldrun.ini names the main server as this computer, in whatever spelling.
  bool MainServerHere() const;
  // The lock file in the folder of the practice's main database, which every run on the
  // practice shares whatever folder its program lies in ("" where there is none to
  // take: the main server on another computer, no such folder, or the folder is the
  // working directory).
  AnsiString PracticeLockPath() const;
  // The same practice's lock on this computer, in the system's folder for lock files
  // that every OS user may write: it serves the users who may not write the main
  // database's folder (with the main server's data folder closed to all but the
  // server). "" where PracticeLockPath is.
  AnsiString PracticeMachineLockPath() const;
  // The lock on this computer named after the main database's folder's real path and the
  // file's configured name, as a user who may not enter that folder names it (nor resolve
  // a link to the database there): "" where it is PracticeMachineLockPath.
  AnsiString PracticeMachineFolderLockPath() const;
  // The lock on this computer named after the main database's file itself (its device
  // and inode), so that every name of it (a second name in another folder or in a
  // working directory, a link there) gives the same lock: "" where the file cannot be
  // looked at here (the main server on another computer, a folder this user may not
  // enter, no such file).
  AnsiString PracticeFileLockPath() const;

  // --- Components (their state; the view shows them)
  int32_t PageIndex() const { return page_index_; }
  TButtonModel Btn_Storno, Btn_Prev, Btn_Next, Btn_Start, Btn_Finally, Btn_OK;
  TTimer* Timer() const { return timer_; }
  // The form's folder browser (directories only, from the desktop, the selection shown in
  // its status line); the wizard itself never opens it.
  TdfsBrowseDirectoryDlg* FolderBrowser = nullptr;
  AnsiString LE_Time;
  AnsiString LE_TimeLabel;
  TColor PnlLeftColor = clBtnFace;
  TColor Shape1Color = clBtnFace;
  TLabelModel LaPriprava, LaNastaveni, LaMeld, LaVysledky, LaDokonceni;
  // Markers P1 .. P6 (tags 0 .. 5).
  std::array<TColor, 6> Markers{};
  TQorFormManager* FormManager() const { return form_manager_; }
  int32_t FontSize = 8;

  // Page 0: the station grid (row 0 is the header; two columns).
  std::vector<std::array<AnsiString, 2>> SG_DataPaths;
  int32_t GridRow = 1;
  int32_t GridCol = 0;
  // The grid's first visible row below the header (the view scrolls it).
  int32_t GridTopRow = 1;
  // The top of a row within the grid as the view shows it, 0 when the row is not in
  // view (empty: rows of the design's height from GridTopRow on).
  std::function<int32_t(int32_t row)> GridRowTop;
  bool BtnFolderVisible = false;
  int32_t BtnFolderTop = 300;

  // Page 1: the table groups.
  TCheckBoxModel CB_Zaklad, CB_ExPartner, CB_ExPacient, CB_Karty, CB_Doklady, CB_Uzaverky,
      CB_Ciselniky, CB_OrgStruktura;
  // Page 2.
  AnsiString Label11;
  AnsiString L_Count;
  TBarModel ProgressBar;
  TBarModel ProgressBar2;
  TCheckBoxModel CB_AutoChange, CB_AutoRun;
  // The action label and the copy animation of page 2.
  AnsiString L_Action;
  bool Animate1Active = false;
  // Page 3.
  AnsiString Label10;
  // The counters of the station's last engine: to process, saved, changed, errors at
  // initialisation, skipped, conversion errors, save errors.
  AnsiString L_RC, L_SDC, L_CRC, L_IEC, L_SC, L_CEC, L_DEC;
  // Page 4.
  TCheckBoxModel CB_PonechatData, CB_KopieZurnal, CB_VerifyZaloha;
  // The journal's days (two digits) and its label "dní", enabled with it.
  TEditModel ME_DnyZurnal;
  AnsiString L_DokonceniIdent;
  AnsiString L_Dokonceni;
  // While the stations' results are made side by side: each station's state, one line
  // each ("PC1: Zálohování (1200)"); empty otherwise.
  AnsiString L_DokonceniStanice;
  TBarModel ProgressBarDokonceni;
  // The finishing animation runs.
  bool Animate2Active = false;
  AnsiString LaZurnalTrigSwich;
  // Page 5: how the run ended, and the stations it left out with why (one a line).
  AnsiString L_Hotovo;
  AnsiString L_Vynechane;
  // The lists of kept rows that can never arrive, written by this run's delivery: where
  // they are and what to do (empty when none was written).
  AnsiString L_Nesehratelne;
  // Rows of the stations that did not arrive in main this run (kept marked at the
  // station), and the play-in logs that list them (empty when every row arrived).
  AnsiString L_Nedosle;

  // --- Handlers of Part "start-up and main form"
  void FormShow();
  void Btn_NextClick();
  void Btn_PrevClick();
  void Btn_StornoClick();
  void Btn_OKClick();
  // Start: arms the automatic continuation, runs RunStation and moves on to the
  // results page (or reports "Při importu nastala závažná chyba.").
  void Btn_StartClick();
  // Finish: runs FinishAll and moves on to the last page; the timer stops.
  void Btn_FinallyClick();
  void TimerTimer();
  void NotebookPageChanged();
  void PMouseDown(int32_t tag);
  void PMouseUp(int32_t tag);
  // The window's close box, Storno and OK: closes unless a step runs (the form manager
  // saves the placement, and the last values after OK), then runs OnClosed (the program
  // ends there). While a step runs, the administrator is asked whether to end the
  // program anyway (AbandonRun).
  bool CloseRequested();
  TNotifyEvent OnClosed;
  void WndProc(TMessage& message) override;
  void WriteRegInteger(const AnsiString& section, const AnsiString& ident, int32_t value);
  void WriteRegString(const AnsiString& section, const AnsiString& ident, const AnsiString& value);
  // Shows page index (running NotebookPageChanged when it changes).
  void SetPageIndex(int32_t index);
  // The page the timer found valid at its last tick.
  bool PageValid() const;
  // Whether Next moves the wizard on now: the one rule the timer draws the button by and
  // its click obeys (no step running, the run neither refused nor spoiled, the page's
  // input complete, on the play-in page only past a station left out to where there is
  // something to go, never on the finishing page, whose button is Finally).
  bool NextAllowed() const;
  // The clock of the form (Now by default).
  std::function<TDateTime()> Clock;

  // --- Part "station list and preparation"
  const TStringList& StationFiles() const { return *station_files_; }
  const TStringList& StationSources() const { return *station_sources_; }
  const TStringList& StationIdents() const { return *station_idents_; }
  const std::vector<int32_t>& JournalMarks() const { return journal_marks_; }
  int32_t TriggerState() const { return trigger_state_; }
  const AnsiString& CurrentIdent() const { return current_ident_; }
  bool UnzipDone() const { return unzip_done_; }
  bool IdentRefused() const { return ident_refused_; }
  TAbZipKit* ZipKit() const { return zip_kit_; }

  void FillStationGrid(const AnsiString& saved);
  AnsiString StationGridText() const;
  // Sets a cell of the grid (the view's editor).
  void SetCell(int32_t col, int32_t row, const AnsiString& text);
  // Returns true when the key was handled and must not reach the grid.
  bool SG_DataPathsKeyDown(uint16_t key, bool shift);
  void SG_DataPathsSelectCell(int32_t col, int32_t row, bool& can_select);
  void SG_DataPathsEnter();
  // focus_to_button: the folder button itself took the focus.
  void SG_DataPathsExit(bool focus_to_button);
  void BtnFolderClick();
  void CB_ZakladClick();
  void CB_KartyClick();
  void CB_DokladyClick();
  // Sets a group box's tick the way a click does (the rules above follow).
  void ClickCheckBox(TCheckBoxModel& box);

  bool PrepareSources();
  // Why the medium of a station's file cannot take the station's result (written beside
  // the file, the file kept under another name): "" when it can.
  AnsiString MediumRefusal(const AnsiString& path) const;
  bool UnpackStationArchive(const AnsiString& archive, const AnsiString& target);
  bool UnzipStation(const AnsiString& archive, const AnsiString& target);
  bool CheckIdentification(const AnsiString& archive_ident, const AnsiString& typed_ident);
  bool PrepareWorkingDatabase();
  bool BackupMainDatabase();
  // Whether this user may not enter the main database's folder (the database server's
  // own data folder, as a server keeps its databases).
  bool MainFolderClosed() const;
  // While the working databases are the server's (WorkingDatabasesOnServer), the server
  // makes them and their backups in the working directory as an OS user of its own: the
  // working directory (and its archive) this user made is shared with the practice's
  // group and the server's user (WorkDirSharing.h), so that any user of the practice may
  // remove or archive what another user's run or the server left there; where the file
  // system keeps no access lists, it lets every user create files in it (and only a
  // file's owner and the directory's remove or rename them). A station backup this
  // program put there becomes readable to the server. Only what this program made is
  // touched; where that fails, the server's own error says what it could not do.
  void ShareWorkDirWithServer(const AnsiString& backup_file = AnsiString());
  // The commands with which an administrator shares a working directory so.
  static AnsiString SharingCommands(const AnsiString& dir, const AnsiString& server);
  // What to do about files of other users that a working directory of another user,
  // shared as earlier versions shared it (only a file's owner removes it), keeps: ""
  // for any other working directory.
  AnsiString OwnersOnlyWorkDirAdvice() const;
  // Preparation's checks that what the run makes can be put where it goes, each saying
  // (in a box) which folder, who may not write it and what to do: the working directory
  // of another user that the database server may not write into (server mode), and the
  // main database's folder that this user may not write into (the main database
  // restored in this process). False stops preparation.
  bool WorkDirOpenToServer();
  bool MainFolderTakesResult();
  // The path itself when nothing is there; otherwise the name with "_1", "_2", ...
  // before its extension. Names preparation keeps for the working database and the
  // main backup count as taken.
  // path, or the first free name of its kind; with unclaimed, also none that a delivery of
  // this finishing writes already (its file may not exist yet while its job starts).
  AnsiString UniqueFileName(const AnsiString& path, bool unclaimed = false) const;
  void ShowJournalState();

  // --- Part "play-in and results" (MldrMain_play.cpp)
  // Restores the station's backup into the working directory (RestoredStationName).
  bool RestoreStation(int32_t index);
  // Starts the restore of a station's backup ahead of its play-in (see
  // TDMMeldrun::StartRestoreAhead): while the working database is prepared, and while
  // the station before it plays. Nothing when there is no such station.
  void RestoreStationAhead(int32_t index);
  // The station's journal mark and its first stock closing (Src open).
  void ReadStationMarks(int32_t index);
  // Closes the stock issues of the working main database up to the station's closing.
  void ApplyStockClosing();
  // The engine's OnStep and OnProgress.
  void EngineStep(const AnsiString& caption);
  void EngineProgress(int32_t current, int32_t count, const AnsiString& text);
  // Opens "Import.txt" of the current directory with its associated program.
  void BtnDetailClick();
  // The station was not played (its play-in failed before it wrote into the working
  // database, or it was declined): finishing leaves it out, its file stays as it is.
  bool StationLeftOut(int32_t index) const;
  // A play-in failed after it wrote into the working database: nothing can be finished
  // from it; only Storno is left.
  bool RunSpoiled() const { return run_spoiled_; }
  bool HasStockClosing() const { return has_stock_closing_; }
  TDateTime StockClosingDate() const { return stock_closing_date_; }
  int32_t StockClosingStore() const { return stock_closing_store_; }

  // --- Rounds of the practice (MldrMain_rounds.cpp)
  // Before a station's rows are played (Src and Dst open): false, having said why in a
  // message naming the station and its file, when its database comes from another
  // practice or from an earlier round than the one it was given last.
  bool CheckStationRound(int32_t index);
  // The station was refused by CheckStationRound in its last Start.
  bool StationRefused() const { return station_refused_; }
  // Where the file a station was given last is kept in the archive (see
  // KeepLastDeliveries), by its identification and the file's extension (empty: the
  // copy kept, whichever it is; "" when there is none).
  AnsiString LastDeliveryFile(const AnsiString& ident, const AnsiString& ext = AnsiString()) const;
  // At the run's end, the results just delivered kept there under the stations' names.
  void KeepLastDeliveries();
  // What a station refused for handing in data older than its last delivery does: the
  // way back to the data it was given (the copy kept in the archive, else the main
  // database's backup), refused_data naming what it handed in.
  AnsiString WayBackToLastDelivery(int32_t index, const AnsiString& refused_data) const;
  // The file in the run's archive folder that says why the station's archive was
  // refused, where it is kept and what to do.
  AnsiString RefusalFile(int32_t index) const;
  // Keeps a refused station's archive in the run's archive folder and writes its
  // RefusalFile; with the station's database open (Src), the text names the rows the
  // archive holds changed.
  void KeepRefusedArchive(int32_t index, const AnsiString& reason, const AnsiString& what_to_do);
  // The same for a station by its row number in the station table (one left out when
  // preparing, or one of the stations listed), its file on the medium and the file
  // kept; the text file's name.
  AnsiString KeepRefusedFile(int32_t number, const AnsiString& ident, const AnsiString& medium,
                             const AnsiString& source, const AnsiString& reason, const AnsiString& what_to_do,
                             bool list_rows);
  // The station's row number in the station table.
  int32_t StationNumber(int32_t index) const;
  // A station whose backup could not be restored (damaged) is left out like a refused
  // archive: kept, told why, and the run goes on.
  void RefuseDamagedStation(int32_t index, const AnsiString& reason);
  // --- Rows a station deleted (MldrMain_deletes.cpp)
  // Before the play-in (Src and Dst open): the rows the station's journal says it
  // deleted and that main still holds; they are not deleted by the play-in and come back
  // to the station. Lines for the station's log.
  // Also the rows the station was given and changed that main has deleted since: the
  // play-in brings them back; named too (revived_rows_ counts them).
  std::vector<AnsiString> DeletesThatComeBack();
  int32_t revived_rows_ = 0;
  // Those rows of the station being played (its table, key column and key) with the
  // line its log names each by.
  struct TRevivedRow {
    AnsiString Table, Column;
    int32_t Key = 0;
    AnsiString Line;
  };
  std::vector<TRevivedRow> revived_;
  // Which rows of the station being played are main's rows given to it (nullptr: not
  // known), for its engines.
  std::shared_ptr<TGivenRows> given_rows_;
  // The data of the last finishing (what the stations were given), restored from the
  // harmonised backup among the backups when a play-in first asks for a row as it was
  // given (TGivenRows::GivenRow), kept through the stations of the run and dropped by
  // DropGivenData (finishing, the form's end).
  struct TGivenData;
  std::shared_ptr<TGivenData> given_data_;
  void SetGivenRowReader(TGivenRows& rows);
  void DropGivenData();
  // Per station: how many such rows its play-in brought back, and which.
  std::vector<int32_t> revived_by_station_;
  std::vector<std::vector<TRevivedRow>> revived_of_station_;
  // After the carrying of the station being finished: a row named as brought back that
  // its result leaves out (left_out: it names a row main does not hold, the play-in
  // refused it) never arrived; its log line says so instead, and it is not counted.
  void RevivedThatCannotArrive(const std::vector<TLeftOutRow>& left_out);
  // Where the journal of a station's result ends, and which keys its carried rows took:
  // a journal row above End was written at the station after it was given the result;
  // a key from CarriedFrom[table] up is no row main held when the result was made.
  struct TDeliveredJournal {
    std::optional<int32_t> End;
    std::map<AnsiString, int32_t> CarriedFrom;
    // The end of main's journal when the harmonised data the result was made of were made
    // (0: not told).
    int64_t MainJournalEnd = 0;
  };
  // Written into the description of the result being made (Dst) before its backup:
  // carried_from, per table, the lowest key the carrying of the station's kept rows gave.
  void MarkDeliveredJournal(const std::map<AnsiString, int32_t>& carried_from);
  // What the station database (Src) tells of the journal it was given (no End: a
  // database no finishing marked so).
  TDeliveredJournal ReadDeliveredJournal();
  // The lines of the rows the station changed that main deleted (see DeletesThatComeBack);
  // added: the keys the station's journal says it inserted itself.
  void EditsOfRowsMainDeleted(const TDeliveredJournal& given, const std::set<std::pair<AnsiString, int32_t>>& added,
                              std::vector<AnsiString>& lines);
  // The identity lines the harmonised data carry after this run: the practice (made
  // now when main has none), the next round, and that round for every station played.
  AnsiString NextRoundLedger();
  // The station's play-in log in the working directory: every engine's "Import.txt" and
  // the rows its play-in listed as errors.
  AnsiString StationLogPath(int32_t index) const;
  // A file of the station in the working directory: prefix, its number and its
  // identification (what a file name cannot hold made "_"), ".txt".
  AnsiString StationWorkFile(const AnsiString& prefix, int32_t index) const;
  // Appends what the station's engine wrote into its log (`engine_log`, read from the file
  // it made) and the errors listed since `errors_before` to the station's log.
  void KeepStationLog(int32_t index, int32_t errors_before, const std::string& engine_log);
  // The natural keys of main's partners, patients and documents in the harmonised data
  // (Dst), kept beside the program under the harmonised mark for the next run: what a
  // station was given, by which the next play-in tells main's renames from the
  // station's own.
  void KeepDeliveredKeys();
  AnsiString DeliveredKeysFile() const;
  // KeepDeliveredKeys writes the file aside in the working directory (named here, and in
  // the delivery record once there is one): it describes what the stations were given only
  // when the main database holds those data. PlaceDeliveredKeys puts it in the file's
  // place once main was replaced (finishing, or a start completing a killed finishing);
  // DropDeliveredKeysAside removes it when finishing is taken back.
  AnsiString delivered_keys_aside_;
  void PlaceDeliveredKeys();
  void DropDeliveredKeysAside();
  // At preparation, once the working database is open: false (after the box saying what
  // happened and what to do) when main carries an older round than the data the last
  // finishing gave the stations, as the delivered-keys file names them.
  bool CheckMainRound();
  // The box texts of a main database older than its stations' data: that nothing was
  // changed, and what to do.
  AnsiString MainOlderStopped() const;
  AnsiString MainOlderAdvice() const;
  // After CheckStationRound let the station play: whether its database is this
  // practice's delivery, and the keys it was given when they were kept.
  void ReadDeliveredKeys();
  bool from_delivery_ = false;
  std::shared_ptr<const TDeliveredKeys> delivered_keys_;
  // Per station played: the keys it was given, when its data were the last round's
  // delivery (null otherwise); KeepDeliveredKeys tells by them the rows held first now.
  std::vector<std::shared_ptr<const TDeliveredKeys>> station_delivered_;
  // Per station: the rows its play-in held for codes that cannot be told apart (table,
  // main key, the code the station was given), which its result carries under main's
  // key; KeepHeldRows adds them to the kept keys, under the station's identification.
  std::vector<std::map<AnsiString, std::map<int32_t, AnsiString>>> held_rows_;
  void KeepHeldRows(int32_t index);
  // The main rows the stations of this run changed by merging, and the station that
  // changed each last: a later station's merge overwrites the earlier one's whole row,
  // which NoteMergedRows writes into the earlier station's log.
  std::map<std::pair<AnsiString, int32_t>, int32_t> merged_by_;
  void NoteMergedRows(int32_t index, const std::vector<std::pair<AnsiString, int32_t>>& rows);

  // --- Part "finishing and delivery" (MldrMain_finish.cpp)
  // Finishing works in stages so that a failure, or the end of the process, leaves the
  // practice whole: every station's own tables are copied back into the harmonised
  // database and backed up there; then each station's result is written beside its
  // file on the medium under a name of its own; then the harmonised data replace the
  // main database; only then the results take the places of the stations' files (each
  // kept as ".old"). A failure before the main database is replaced removes the results
  // written, leaves the main database and the stations' files alone and says so, with
  // what to do. A record in the working directory lists the results written until they
  // have their places; RecoverInterruptedFinishing reads what a killed finishing left.
  bool CopyJournal() const { return copy_journal_; }
  int32_t JournalDays() const { return journal_days_; }
  bool ZipFailed() const { return zip_failed_; }
  void CB_KopieZurnalClick();
  // The station tables copied back, 1 .. 13 (empty outside).
  static AnsiString StationTableName(int32_t number);
  // The file name in the working directory that a station's backup is restored to: the
  // station file's name lower-cased, its first ".gbk" made ".gdb", else its first
  // ".fbk" made ".fdb", else ".fdb" added; a name an earlier station of the lists has
  // already gets "_1", "_2", ... before its extension.
  AnsiString RestoredStationName(int32_t index) const;
  bool BackupHarmonisedDatabase();
  // The backup of a database that leaves the wizard, with the main database's write mode;
  // the working database is written without forced writes again afterwards.
  bool BackupHandedOut(const AnsiString& database, const AnsiString& backup, const AnsiString& caption);
  // Raises, saying so, when the main database's disk has no room for the harmonised
  // database beside it (the restore makes it there before it replaces the main one).
  void CheckRoomForMainDatabase();
  // Restores the harmonised backup into a scratch database of the working directory
  // and removes it again: the backup that will replace the main database restores.
  // Raises when it does not.
  void VerifyHarmonisedBackup();
  bool CopyStationTables();
  bool DeleteAllRows(const AnsiString& table);
  void CopyJournalRow(TDataSet* query);
  void InsertOrdDobaRow(TDataSet* query);
  Variant RemapOrgKey(const AnsiString& column, int32_t old_key);
  // Backs up the working database, holding the station's own tables (or database, the
  // copy of it that also holds the rows the station keeps marked), as the station's
  // result in the working directory; the path it wrote.
  AnsiString BackupStationResult(int32_t index, const AnsiString& database = AnsiString());
  // Rows the station keeps marked after its play-in (they did not arrive in main) go back
  // to it with its result (sync/MeldrunCarry.h). True when the station database (Src)
  // holds such rows. The tables found are kept for the CarryKeptRows that follows (the
  // station database, open all the while, does not change in between).
  bool StationKeepsRows();
  // Writes those rows, marked, into the station's result database (Dst), showing the
  // progress per table, and lists those that can never arrive. Per table, the lowest key
  // the result's generator gave a carried row.
  std::map<AnsiString, int32_t> CarryKeptRows();
  // The kept rows of the station that were not carried because they name a row the
  // result does not hold (they can never arrive), with the reason and what to do: a
  // file in the working directory, which the run's end moves to the archive.
  AnsiString LeftOutRowsPath(int32_t index) const;
  void ListRowsThatCannotArrive(const std::vector<TLeftOutRow>& rows);
  // Writes the station's result beside its medium file (zipped or copied; the medium
  // file stays), recorded first. A failure raises with what happened.
  bool DeliverStation(int32_t index);
  // How many pieces of finishing run side by side at most: n (tests), or by default the
  // machine's cores less the main thread's (two on two cores, one on one). With 1, or a
  // single station to finish, or working databases that are not this process's own
  // files, everything runs one after the other on the main thread.
  void SetFinishThreads(int32_t n) { finish_threads_ = n; }
  int32_t FinishThreads() const;
  // Once the main database holds the harmonised data: each medium file renamed to
  // ".old" and the result renamed into its place (or, when that place is taken by
  // another file, beside it, with a message). What could not be placed goes to
  // left_behind. Results placed already are skipped.
  void PlaceDeliveries(TStrings& left_behind);
  // Run when the form is shown: a record of deliveries in the working directory means
  // that finishing ended without coming to its end. The main database's content decides:
  // when it carries the mark of that finishing's harmonised data, the results take their
  // places and finishing ends as it would have (backups rotated, work files archived);
  // when it holds other data, the results written are removed (the stations' files were
  // not touched); when it cannot be read, or the record has no mark, nothing is changed
  // and the record stays. Says which, and where the results are.
  void RecoverInterruptedFinishing();
  // The work files of a run (the unpacked archives, the main backup and the working
  // database of preparation, the restored stations of the play-in, and what a restore
  // makes beside its target, the main database's "<main>.restoring" among them) are
  // recorded in the working directory before they are made; a start removes those that
  // are still there (a run ended midway left them) and says so. A run that came to its
  // end drops the record.
  void RecordLeftover(const AnsiString& file);
  // A recorded work file removed by the step that made it.
  void ForgetLeftover(const AnsiString& file);
  // False when the record cannot be written: the run is refused then (the box says
  // which file and what to do).
  bool RemoveLeftovers();
  // Removes the folders a station's archive was made in that a run left (RemoveLeftovers);
  // names those removed and those this user may not remove.
  void RemoveZipFolders(TStrings& removed, TStrings& kept);
  // Removes `file` (a leftover RunsOwnLeftover gave) when it lies in a station archive's
  // folder of the working directory, through that folder opened without following a link:
  // -1 when it lies elsewhere; 1 removed; 0 not (errno set; ENOENT when nothing of the
  // folder or the file stands there).
  int RemoveFromZipFolder(const AnsiString& file) const;
  AnsiString LeftoverRecordPath() const;
  // The file a line of that record names, by its folder's real path, when it is one the
  // wizard makes (a work file of the working directory or of its zip folders, the
  // identification beside the program, the restore's work file or a step's folder beside
  // the main database or the backups, a station's result on its medium); empty for
  // anything else (any user of the practice can write the record).
  AnsiString RunsOwnLeftover(const AnsiString& file, bool record_private = false) const;
  // A working database of the working directory that the database server made as its own
  // file (server mode), which this user may not remove there (a working directory that
  // lets only a file's owner remove it): dropped through the server. True when it is gone.
  bool DropServerWorkingDatabase(const AnsiString& file);
  AnsiString AskDestination(const AnsiString& path, const AnsiString& identification);
  bool PackStationArchive(const AnsiString& backup_file, const AnsiString& zip_path);
  bool ZipStation(const AnsiString& backup_file, const AnsiString& zip_path);
  bool RestoreMainDatabase();
  void RotateBackups();
  // Puts a harmonised backup that an earlier run's stopped rotation left in the backup
  // folder among the generations, as that rotation would have ended (or, where that
  // fails, under a dated name of its own, and says so). False, with the reason, when it
  // could do neither: the backup stays where it is.
  bool PlaceStrandedBackup(const AnsiString& stranded, AnsiString& reason);
  // The harmonised backups of earlier runs that could not be put among the backups (the
  // backup folder was away) and wait in the archive, oldest first.
  std::vector<AnsiString> ArchivedStrandedBackups() const;
  // Puts them among the backups before this run's own, each as the newest generation,
  // in the order they were made; one already among the generations (a run ended after it
  // put it there) only leaves the archive. False, with the reason, at the first that
  // cannot be put there: it and those after it stay in the archive.
  bool PlaceArchivedBackups(AnsiString& reason);
  // This run's harmonised backup that did not get into the backup folder: kept in the
  // archive under a name of its own that no later run overwrites (ArchivedStrandedBackups
  // finds it there). The name, or empty when it could not be kept so.
  AnsiString KeepStrandedInArchive();
  // The box of a rotation that did not put the harmonised backup among the backups;
  // `kept_at` is where that backup stays for the next run to place.
  void ReportRotationFailure(const AnsiString& reason, const AnsiString& kept_at);
  void MoveToArchive();
  bool RenameWithRetries(const AnsiString& source, const AnsiString& target, int32_t seconds);
  void FinishProgress(int32_t step, int32_t steps, const AnsiString& text);

 protected:
  // The station lists, the journal marks and the trigger state as preparation and the
  // play-in leave them, for the steps that build on them.
  void AddPreparedStation(const AnsiString& file, const AnsiString& source, const AnsiString& ident);
  void SetJournalMark(int32_t index, int32_t mark);
  void SetTriggerState(int32_t state) { trigger_state_ = state; }

  // Steps that later parts of the wizard provide. Until then each raises an error that
  // says it is not available; tests put doubles in their place.
  // The play-in of a station (all its work-flow cycles); false when it ended
  // unsuccessfully without an exception.
  virtual bool RunStation(int32_t index);
  // Finishing and delivery; false when it did not succeed.
  virtual bool FinishAll();
  // A play-in engine for one work-flow cycle (tests watch the engines through it).
  virtual std::unique_ptr<TMeldrun> NewEngine();
  // The schema version check of the working main database (data module service).
  virtual bool CheckWorkingDatabaseVersion();
  // Switches the working main database's journal triggers (data module service) and
  // returns the new state.
  virtual int32_t SetWorkingJournalTriggers(int32_t state);

 private:
  // What a finishing that failed or raised leaves: the run is over but for Storno.
  void FinishFailed();
  friend class TStepGuard;
  void UsualButtonUpdate(bool touch_finally);
  // Tells why the station's play-in failed and what the administrator can do.
  void ReportStationFailure(const AnsiString& reason);
  // Next on the play-in page of a station left out: the next station, or finishing.
  void SkipLeftOutStation();
  // The input of pages 0 and 1 is complete: every station row names a station and a file
  // that exists; some table group is chosen.
  bool PageInputComplete() const;
  // Preparation's word on a station whose medium cannot take its result: 0 it can, 1
  // the station is left out, 2 preparation stops.
  int32_t CheckStationMedium(const AnsiString& path);
  // A station left out of the run, and why: one dropped by preparation (index -1, it
  // never entered the station lists) or one whose play-in did not happen (its index;
  // an empty why takes it back in). The last page names them.
  void NoteLeftOut(int32_t index, const AnsiString& ident, const AnsiString& file, const AnsiString& why);
  // The last page's text after a finishing that succeeded.
  void ShowRunOutcome();
  void ApplyGroupRules();
  void ApplyKartyRules();
  void UpdateUzaverky();
  void ZipItemProgress(uint8_t progress);
  void ZipItemFailure(TAbArchiveItem* item, TAbProcessType process, int32_t code);
  void FormManagerRestorePlacement();
  void FormManagerSavePlacement();
  void FormCloseQuery(bool& can_close);
  // Takes the practice's run lock; when another run holds it, says who, refuses every
  // step and closes the form. False then.
  bool TakeRunLock();
  // The refusal of a start whose working directory does not exist and cannot be made
  // (no right to create it, a read-only disk); empty otherwise.
  AnsiString WorkDirNotMade() const;
  // The refusal of a run whose folder it writes into, removes from or rotates in (the
  // working directory, its archive, the main database's folder, the backups' folder) is
  // not a folder of its own name: a symbolic link made by someone other than root or the
  // owner of the folder it lies in, or a file of another kind. Empty when every one is a
  // real folder, a trusted link to one, or not there yet.
  AnsiString RunFoldersRefusal() const;
  // The same for one folder: a Czech sentence naming it and what to do; empty when usable.
  static AnsiString FolderRefusal(const AnsiString& dir);
  // Takes the practice's locks (PracticeMachineLockPath, then PracticeLockPath where this
  // user may use that folder), once per main database: 1 taken (or none to take), 0
  // another run holds one, -1 neither can be taken; text then says why. -2: the only lock
  // at hand (this or the working directory's) is held by a process of no user of the
  // practice and cannot be replaced, so nothing would keep a second run out; text then
  // says so and what to do.
  int32_t TakePracticeLock(AnsiString& text);
  // Takes one more lock of the practice on this computer, `path` (where there is one),
  // into `held`: 1 taken (or none to take, or nobody's lock under the name: the others
  // hold), 0 another run holds it (text says whose), -1 something else than a lock stands
  // under the name (text names it).
  int32_t TakeSecondLock(const AnsiString& path, std::unique_ptr<TRunLock>& held, AnsiString& text);
  // Acquires one lock of the practice, `lock`, at `path`: 1 taken (or passed by), 0 another
  // run holds it (text says whose), -1 something else than a lock stands under the name
  // (text names it), 2 it cannot be taken otherwise (failure says why).
  int32_t AcquirePracticeLock(TRunLock& lock, const AnsiString& path, AnsiString& text, AnsiString& failure);
  static AnsiString RunElsewhereText(const TRunLock& lock);
  void EndStep();
  int32_t ClientLeft() const { return Left(); }
  int32_t ClientTop() const { return Top(); }
  // A station's result written beside its medium file, kept (and recorded in the
  // working directory) until it has its place, so that a failure can take it back and
  // a later start can finish or take back what a killed finishing left.
  // --- Finishing side by side (MldrMain_finish.cpp). The stations' copy-backs stay on the
  // main thread, in order (each starts from the working database the one before left);
  // what follows them runs on threads of their own: the harmonised backup (of a copy of
  // the working database made before the first copy-back) with the check that it
  // restores, each station result's backup (of a copy of the working database made for
  // it), each station's archive. Outcomes are taken in the order the steps would have
  // run one after the other, so the first of them that failed is the one reported.
  void StartHarmonisedBackup();
  void EndHarmonisedCheck();
  // Side by side: each finished station's journal trimmed (TrimStationJournal's
  // statements) on a job of its own, on an attachment of its own, while the stations
  // before it are copied back; the deleted rows are read there once, so that their
  // versions are collected on the job rather than by the copy-back's read. The station
  // takes its job's outcome before its database is opened.
  void StartStationTrims();
  // Waits until the station's trim is committed; false when there is no trim job or it
  // failed (the caller trims then).
  bool EndStationTrim(int32_t index);
  // Once the station database is closed: the trim's job ends its transaction.
  void ReleaseStationTrim(int32_t index);
  // Whether the main database is restored from the working directory's backup through
  // this process's engine, as the harmonised backup's check restore is.
  bool MainRestoredByThisProcess();
  void StartStationBackup(int32_t index, const AnsiString& database, const AnsiString& backup);
  // Raises the first failure of the jobs that ended or run (the check first, then the
  // stations in order), setting stage to the step's; nothing when all went well.
  void RaiseJobFailures(AnsiString& stage);
  // Stage 2 side by side: the archives made on threads, the copies on the main thread.
  void DeliverStationsTogether(AnsiString& stage);
  // Waits for a free place among the jobs running, pumping messages.
  void WaitForJobPlace();
  void WaitForJob(TFinishJob& job);
  void ShowStationStates();
  // Joins every job and removes what they left half made.
  void AbandonFinishJobs();
  int32_t DeliveryPreamble(int32_t index);
  // The name under which a station's file is kept once its result takes its place: the
  // file's name with ".old", unless an earlier station of this finishing keeps its file
  // there.
  AnsiString KeptFileName(const AnsiString& medium) const;

  struct TDelivery {
    AnsiString Ident;
    AnsiString Medium;   // the station's file
    AnsiString Old;      // where the station's file goes ("" when there was none)
    AnsiString Written;  // the result written beside it
    AnsiString Target;   // where the result goes
  };
  // Removes the results written and the record; the stations' files were not touched.
  void UndoDeliveries();
  void DropFinishConnections();
  AnsiString DeliveryRecordPath() const;
  // A mark of its own for this finishing's harmonised data.
  AnsiString NewHarmonisedMark() const;
  // The harmonised backup's name in the working directory.
  AnsiString HarmonisedBackupPath() const;
  void SaveDeliveryRecord();
  // Writes the record again when finishing keeps one (a failure to write it is passed over).
  void UpdateDeliveryRecord();
  void DropDeliveryRecord();
  // The end of finishing once every result has its place: the record says so, the work
  // files go to the archive (the backups rotated first, once), the record goes.
  void EndFinishing();

  TMldrSettings settings_;
  TRunLock run_lock_;
  std::unique_ptr<TRunLock> practice_lock_;
  std::unique_ptr<TRunLock> machine_lock_;
  std::unique_ptr<TRunLock> machine_folder_lock_;
  std::unique_ptr<TRunLock> file_lock_;
  AnsiString practice_lock_file_;
  bool run_refused_ = false;
  TMldrMainView* view_ = nullptr;
  TDMMeldrun* data_module_ = nullptr;
  TTimer* timer_ = nullptr;
  TQorFormManager* form_manager_ = nullptr;
  TAbZipKit* zip_kit_ = nullptr;
  // The application's exception handler this form put in place (the program's first
  // form), and the one before it, given back when the form goes.
  bool handles_exceptions_ = false;
  TApplication::TExceptionEvent previous_on_exception_;
  int32_t page_index_ = 0;
  int32_t station_index_ = 0;
  bool busy_ = false;
  bool auto_continue_ = false;
  int32_t pressed_marker_ = -1;
  TDateTime start_time_ = 0;
  TPace progress_pace_;  // when the engine's row progress is shown
  int32_t step_weight_total_ = 0;
  int32_t step_running_ = 0;
  WPARAM deferred_step_ = 0;
  bool page_valid_ = false;
  std::unique_ptr<TStringList> station_files_, station_sources_, station_idents_;
  // Per station: its row number in the station table (empty: the list's order).
  std::vector<int32_t> station_rows_;
  std::vector<int32_t> journal_marks_;
  int32_t trigger_state_ = 1;
  AnsiString current_ident_;
  bool unzip_done_ = false;
  bool ident_refused_ = false;
  bool zip_failed_ = false;
  AnsiString zip_entry_;
  bool first_item_progress_ = false;
  bool copy_journal_ = true;
  int32_t journal_days_ = 30;
  AnsiString failed_table_;
  AnsiString failed_reason_;
  AnsiString last_written_;
  // Per station: whether each remap table has its new keys (-1: not asked yet), and each
  // key looked up (the remap table and the old key): the station database is only read
  // meanwhile.
  std::array<int8_t, 8> remap_columns_{-1, -1, -1, -1, -1, -1, -1, -1};
  std::unordered_map<int64_t, Variant> remap_keys_;
  // The station's key mappings read so far: the key of the last line of each table and old
  // key (the list only grows while a station's tables are copied).
  TKeyMappingIndex mapping_index_{TKeyMappingIndex::TWinner::Last};
  // Forgets what the remaps of the station's own tables looked up.
  void ResetOrgRemaps();
  Variant RemapOrgKeyAt(int32_t remap, int32_t old_key);
  std::vector<AnsiString> station_results_;
  // The copy of the working database that holds the current station's result with the
  // rows it keeps marked ("" while there is none).
  AnsiString keep_database_;
  // The write mode of the practice's main database (its working copy as restored, before
  // the play-in turned forced writes off): what every backup that leaves the wizard
  // carries. On when preparation did not read it.
  bool handed_out_forced_writes_ = true;
  std::vector<TDelivery> deliveries_;
  AnsiString harmonised_mark_;
  // Finishing's last stage (the main database harmonised, every result in its place):
  // the work files go to the archive. Recorded in the delivery record, which stays until
  // the move is done, so that a start after an ended move completes it and says so;
  // the backups are rotated once (recorded too).
  bool moving_to_archive_ = false;
  bool backups_rotated_ = false;
  // The file (inode) at each of the backup generations' places "Pelvar.cb0" to
  // "Pelvar.cb4" (0: none) when this finishing's rotation began, recorded in the
  // delivery record before anything moves; empty while no rotation is under way.
  std::vector<uint64_t> rotation_plan_;
  // The last start could not tell what an interrupted finishing left: nothing of it is
  // touched.
  bool recovery_unclear_ = false;
  bool rotation_failed_ = false;
  std::vector<bool> left_out_;
  // Why each station of the lists was left out ("" played), and the stations preparation
  // dropped, as the last page names them.
  std::vector<AnsiString> left_out_why_;
  std::vector<AnsiString> dropped_stations_;
  // The names of the lists of rows that can never arrive that this run wrote.
  std::vector<AnsiString> never_arrive_lists_;
  // Some of those rows are listed because writing them into a station's result failed.
  bool carry_write_failed_ = false;
  // The play-in of the current station began writing into the working database.
  bool play_wrote_ = false;
  // A step failed (preparation, a station's play-in, finishing): the run's outcome
  // when it does not come to its end.
  bool fault_met_ = false;
  std::vector<int32_t> rows_not_arrived_;
  // Per station: the rows finishing could not carry into its result (listed in its
  // list of rows that cannot arrive).
  std::vector<int32_t> rows_not_delivered_;
  // The stage of RunStation that was under way (0 restore, 1 the rest before the
  // engine), for the message of a failure.
  int32_t play_stage_ = 0;
  bool run_spoiled_ = false;
  bool station_refused_ = false;
  // What to do about the refusal of the station's last Start ("" none told): the last page
  // repeats it.
  AnsiString refusal_advice_;
  // The zip's own text of the last item failure.
  AnsiString zip_failure_text_;
  int32_t finish_threads_ = 0;
  bool finish_parallel_ = false;
  // The tables with kept rows StationKeepsRows found, of this station (-1: none).
  std::vector<AnsiString> kept_tables_;
  int32_t kept_tables_station_ = -1;
  // RaiseJobFailures raised a job's failure, of this station (-1: the check).
  bool job_failure_raised_ = false;
  int32_t job_failure_station_ = -1;
  // A station's journal trim on its job, which holds its transaction until released;
  // released and ended when it goes, whatever way finishing ends.
  struct TTrimJob {
    std::shared_ptr<std::atomic<bool>> Release;
    std::unique_ptr<TFinishJob> Job;
    TTrimJob();
    TTrimJob(TTrimJob&&) noexcept;
    TTrimJob& operator=(TTrimJob&&) noexcept;
    ~TTrimJob();
    void End();
  };
  std::vector<TTrimJob> trim_jobs_;
  std::unique_ptr<TFinishJob> check_job_;
  AnsiString check_database_;
  // The check restore of the harmonised backup, kept when it is the restore the main
  // database would get (the main database through this process's engine): it takes the
  // main database's place instead of a second restore of the same backup.
  AnsiString checked_main_;
  // The file the check restore put under its name (its device and inode): nothing else a
  // user of the practice puts under that name meanwhile takes the main database's place.
  std::shared_ptr<TFileMark> checked_main_mark_;
  // The backups this run made or unpacked in the working directory, by the name a restore
  // reads them by, with the mark each had then: every user of the practice may write there,
  // and a backup is restored only while its name still holds that very file.
  std::map<AnsiString, TFileMark> made_backups_;
  // The harmonised backup the check job made (its mark once made).
  std::shared_ptr<TFileMark> harmonised_backup_made_;
  const TFileMark* MadeBackup(const AnsiString& file) const;
  std::vector<std::unique_ptr<TFinishJob>> finish_jobs_;
  // Per station: what its job is doing ("" none), and the files it works on.
  std::vector<AnsiString> job_states_;
  std::vector<AnsiString> job_sources_;
  // What preparation was doing with the main database, for the message of a failure.
  AnsiString prepare_stage_;
  bool has_stock_closing_ = false;
  TDateTime stock_closing_date_ = 0;
  int32_t stock_closing_store_ = 0;
};

// Marks a step as running for its lifetime (nested steps count).
class TStepGuard {
 public:
  explicit TStepGuard(TFrmMldrMain& form);
  ~TStepGuard();
  TStepGuard(const TStepGuard&) = delete;
  TStepGuard& operator=(const TStepGuard&) = delete;

 private:
  TFrmMldrMain& form_;
};

// Shows the form: told of every change.
class TMldrMainView {
 public:
  virtual ~TMldrMainView() = default;
  virtual void Update(const TFrmMldrMain& form) = 0;
};

// Opens a document with its associated program (the shell's "open" verb); false when
// that could not be started. The handler replaces how (empty: xdg-open); returns the
// previous one.
using TShellOpenHandler = std::function<bool(const AnsiString& file)>;
TShellOpenHandler SetShellOpenHandler(TShellOpenHandler handler);
bool ShellOpenDocument(const AnsiString& file);

// The program's main form (nullptr while none exists).
TFrmMldrMain* FrmMldrMain();

// Ends the program at once, as a kill would, with a restore child running for it; the
// next start deals with what the step under way left. The first form made installs
// the same end for SIGTERM and SIGINT.
[[noreturn]] void AbandonRun();

}  // namespace pelvar
