// The boxes of a start or a preparation that cannot go on name the cause the system met,
// against real folders, settings and a real practice database in the in-process engine:
// a working directory the user may not create (no right to create it, not "does not
// exist"), a main server named with its port while ShareDataDir is missing (the missing
// setting, not the backup file the server could not open), a main database whose folder
// the user may not enter (no access to the folder, not "not found, change Path and
// DBFileName"), and a client error after the main database's backup (a Czech box and
// the status of a fault, never an exception out of the step). What fails out of a step
// and reaches the program's exception handler is said the same way: the zip kit's and
// the database engine's own failures, met for real, come to the box in Czech with what
// to do, their own words after it.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "dbclient/IBServices.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/oslayer.h"
#include "support/practice.h"
#include "sync/DmMeld.h"
#include "wizard/MldrMain.h"
#include "wizard/MldrReasons.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// A user of the practice other than root (a number only).
constexpr uid_t kOtherUser = 4353;

// Answers every box with its default button and keeps the texts (UTF-8).
class Boxes {
 public:
  Boxes() {
    previous_ = SetDialogResponder([this](const TDialogRequest& r) {
      texts.push_back(AnsiToUtf8(r.Text));
      return r.DefaultResult != mrNone ? r.DefaultResult : mrOk;
    });
  }
  ~Boxes() { SetDialogResponder(previous_); }
  std::string All() const {
    std::string all;
    for (const std::string& t : texts) all += t + "\n---\n";
    return all;
  }
  std::vector<std::string> texts;

 private:
  TDialogResponder previous_;
};

// While one lives, this process acts as another OS user (its effective user id).
class ActingAs {
 public:
  explicit ActingAs(uid_t uid) { ok_ = ::seteuid(uid) == 0; }
  ~ActingAs() {
    if (ok_) (void)::seteuid(0);
  }
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The wizard itself, every step its own.
class RealWizard : public TFrmMldrMain {
 public:
  using TFrmMldrMain::TFrmMldrMain;
  ~RealWizard() override { BeforeDestruction(); }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The client library's words for a status vector (one line per entry, as the client
// layer joins them).
std::string EngineText(const std::vector<ISC_STATUS>& vector) {
  AnsiString name;
  SupplyClientLibraryName(name);
  void* lib = ::dlopen(SysLibraryName(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return std::string();
  using TInterpret = ISC_LONG (*)(ISC_SCHAR*, unsigned int, const ISC_STATUS**);
  const auto interpret = reinterpret_cast<TInterpret>(::dlsym(lib, "fb_interpret"));
  std::string text;
  const ISC_STATUS* cursor = vector.data();
  char buffer[1024];
  while (interpret != nullptr && interpret(buffer, sizeof buffer, &cursor) > 0)
    text += (text.empty() ? "" : "\r\n") + std::string(buffer);
  ::dlclose(lib);
  return text;
}

class MldrCausesDb : public WizardEnv {
 protected:
  static void SetUpTestSuite() { InstallClientLibraryNameProvider(); }
  static void TearDownTestSuite() {
    delete practice_;
    practice_ = nullptr;
  }
  void SetUp() override {
    WizardEnv::SetUp();
    for (const char* d : {"prog", "data", "media"}) fs::create_directories(Dir(d));
    WriteFile(Dir("media/Pelvar.gbk"), "the station's backup");
  }
  void TearDown() override {
    wizard_.reset();
    WizardEnv::TearDown();
  }
  std::string Dir(const std::string& name) const { return dir_.File(name); }
  void Settings(const std::string& more) {
    WriteFile(Dir("prog/Meldrun.ini"),
              "[DATABAZE]\r\nPath=" + Dir("data") + "\r\nDBFileName=main.fdb\r\n" + more);
  }
  void UseMainDb() {
    if (!practice_) {
      practice_ = new TempDir("pelvar-causes");
      const CommandResult r = GeneratePractice(
          {"--seed", "causes", "--size", "small", "--main", practice_->File("main.fdb")});
      ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    fs::copy_file(practice_->File("main.fdb"), Dir("data/main.fdb"));
  }
  RealWizard& Wizard() {
    wizard_ = std::make_unique<RealWizard>(AnsiString(Dir("prog") + "/"));
    wizard_->MakeDataModule();
    wizard_->Show();
    return *wizard_;
  }
  // The station typed on the first page and Next pressed.
  void Prepare(RealWizard& w) {
    w.FillStationGrid("PC2|" + Dir("media/Pelvar.gbk"));
    w.TimerTimer();
    ASSERT_TRUE(w.Btn_Next.Enabled);
    EXPECT_NO_THROW(w.Btn_NextClick());
  }
  static bool Root() { return ::geteuid() == 0; }
  // The practice's folders open to the other user as the test says; the registry where
  // that user writes it.
  void OpenToOthers() {
    fs::permissions(dir_.Path(), static_cast<fs::perms>(0755));
    fs::create_directories(Dir("reg"));
    fs::permissions(Dir("reg"), static_cast<fs::perms>(0777));
    ::setenv("PELVAR_REGISTRY", Dir("reg/registry.reg").c_str(), 1);
  }

  std::unique_ptr<RealWizard> wizard_;
  static TempDir* practice_;
};

TempDir* MldrCausesDb::practice_ = nullptr;

// The program's folder belongs to root and is closed to others' writing: a user's start
// cannot make the working directory. The box says so (no right to create it in that
// folder) and what to do, never that a file or its folder does not exist.
TEST_F(MldrCausesDb, AWorkingDirectoryTheUserMayNotCreateIsSaidSo) {
  if (!Root()) GTEST_SKIP() << "acts as another OS user, which needs root";
  Settings("");
  OpenToOthers();
  fs::permissions(Dir("prog"), static_cast<fs::perms>(0755));
  fs::permissions(Dir("prog/Meldrun.ini"), static_cast<fs::perms>(0644));
  Boxes boxes;
  {
    ActingAs user(kOtherUser);
    ASSERT_TRUE(user.Ok());
    wizard_ = std::make_unique<RealWizard>(AnsiString(Dir("prog") + "/"));
    wizard_->Show();
    EXPECT_TRUE(wizard_->RunRefused());
    wizard_.reset();
  }
  ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
  const std::string& box = boxes.texts[0];
  EXPECT_TRUE(Has(box, "Pracovní adresář " + Dir("prog/MAINDATA") + " neexistuje a průvodce jej nemůže vytvořit: "
                       "v adresáři " + Dir("prog") + " nemá uživatel, pod kterým průvodce běží, právo vytvářet "
                       "soubory ani adresáře."))
      << box;
  EXPECT_TRUE(Has(box, "Požádejte správce počítače, aby pracovní adresář vytvořil")) << box;
  EXPECT_FALSE(Has(box, "neexistuje, případně médium není připojeno")) << box;
  EXPECT_FALSE(fs::exists(Dir("prog/MAINDATA")));
}

// A main server of another computer (named with its port) writes the main
// backup into the working directory as ShareDataDir names it; without that setting the
// box names the setting and where, before anything is backed up.
TEST_F(MldrCausesDb, AMainServerOfAnotherComputerAndNoShareDataDirNamesTheMissingSetting) {
  Settings("[SERVER]\r\nServerName=jinypocitac/3050\r\nServerProtocol=TCP/IP\r\n");
  Boxes boxes;
  RealWizard& w = Wizard();
  Prepare(w);
  EXPECT_EQ(w.PageIndex(), 0);
  const std::string all = boxes.All();
  EXPECT_TRUE(Has(all, "hlavní server je v souboru Meldrun.ini (sekce [SERVER], hodnota ServerName) uveden jako "
                       "\"jinypocitac/3050\", ne jako \"localhost\", a v sekci [WORKSTATION] chybí hodnota "
                       "ShareDataDir"))
      << all;
  EXPECT_TRUE(Has(all, "Doplňte hodnotu ShareDataDir")) << all;
  EXPECT_FALSE(Has(all, "/Pelvar.gbk\"")) << all;
  EXPECT_FALSE(Has(all, "cannot open backup file")) << all;
  w.Btn_StornoClick();
  EXPECT_EQ(w.RunOutcome(), TFrmMldrMain::roFault);
}

// The main database lies in a folder that the user may not enter (the database server's
// data folder, 0770) and the settings open it in this process: the box says that the
// user has no access to the folder, whose it is, that Path and DBFileName are right and
// what to do; no search for the file, no "not found".
TEST_F(MldrCausesDb, AMainDatabaseInAFolderTheUserMayNotEnterIsSaidSo) {
  if (!Root()) GTEST_SKIP() << "acts as another OS user, which needs root";
  Settings("");
  WriteFile(Dir("data/main.fdb"), "the server's database");
  OpenToOthers();
  fs::permissions(Dir("prog"), static_cast<fs::perms>(0777));
  fs::permissions(Dir("media"), static_cast<fs::perms>(0777));
  fs::permissions(Dir("media/Pelvar.gbk"), static_cast<fs::perms>(0666));
  fs::permissions(Dir("prog/Meldrun.ini"), static_cast<fs::perms>(0644));
  // The server's own user and group (numbers only).
  ASSERT_EQ(::chown(Dir("data").c_str(), 4354, 4354), 0);
  fs::permissions(Dir("data"), static_cast<fs::perms>(0770));
  Boxes boxes;
  {
    ActingAs user(kOtherUser);
    ASSERT_TRUE(user.Ok());
    RealWizard& w = Wizard();
    Prepare(w);
    EXPECT_EQ(w.PageIndex(), 0);
    wizard_.reset();
  }
  const std::string all = boxes.All();
  EXPECT_TRUE(Has(all, "Příprava sehrávání byla zastavena: do adresáře hlavní databáze " + Dir("data") +
                           " nemá uživatel, pod kterým průvodce běží, přístup (adresář patří uživateli 4354 a "
                           "skupině 4354, práva 0770), takže hlavní databázi " + Dir("data/main.fdb") +
                           " nemůže otevřít. Hodnoty Path a DBFileName v souboru Meldrun.ini jsou v pořádku."))
      << all;
  EXPECT_TRUE(Has(all, "Co dělat: spusťte průvodce jako uživatel, který do adresáře smí")) << all;
  EXPECT_FALSE(Has(all, "nebyla nalezena")) << all;
  EXPECT_FALSE(Has(all, "nebyl nalezen")) << all;
}

// A client error right after the main database was backed up and restored as the working
// copy (the working copy's journal cannot be switched off: its procedure is missing): a
// Czech box names the step and the server's reason, preparation stops with the main
// database unchanged, and the run ends with the status of a fault.
TEST_F(MldrCausesDb, AClientErrorAfterTheMainBackupEndsInACzechBoxAndAFault) {
  UseMainDb();
  if (HasFatalFailure()) return;
  const CommandResult dropped =
      RunIsql("drop procedure SET_ZURNAL_TRIGGERS;\ncommit;\n", Dir("data/main.fdb"));
  ASSERT_EQ(dropped.exit_code, 0) << dropped.output;
  Settings("");
  Boxes boxes;
  RealWizard& w = Wizard();
  Prepare(w);
  EXPECT_EQ(w.PageIndex(), 0);
  const std::string all = boxes.All();
  EXPECT_TRUE(Has(all, "Žurnál pracovní kopie hlavní databáze " + Dir("prog/MAINDATA/Main.fdb") +
                           " se nepodařilo vypnout:"))
      << all;
  EXPECT_TRUE(Has(all, "SET_ZURNAL_TRIGGERS")) << all;
  EXPECT_TRUE(Has(all, "Příprava sehrávání byla zastavena. Hlavní databáze ani soubory stanic nebyly změněny."))
      << all;
  w.Btn_StornoClick();
  EXPECT_EQ(w.RunOutcome(), TFrmMldrMain::roFault);
  EXPECT_EQ(QueryOne(Dir("data/main.fdb"), "select count(*) as V from RDB$DATABASE;"), "1");
}

// Each failure is met for real through the wizard's own components and handed to the
// application's handler, as a failure out of a step's button is: a station archive
// written while the temporary folder is one the user may not write (the kit's work
// stream spills its pages to a swap file there), and a station backup that is no
// database backup.
TEST_F(MldrCausesDb, TheKitsAndTheEnginesFailuresReachTheBoxInCzechWithARemedy) {
  if (!Root()) GTEST_SKIP() << "acts as another OS user, which needs root";
  Settings("");
  RealWizard& w = Wizard();
  OpenToOthers();
  fs::create_directories(Dir("locked-tmp"));
  fs::permissions(Dir("locked-tmp"), static_cast<fs::perms>(0755));
  fs::create_directories(Dir("out"));
  fs::permissions(Dir("out"), static_cast<fs::perms>(0777));
  // More than the work stream keeps in memory, and not compressible.
  std::string noise(3 << 20, '\0');
  uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  WriteFile(Dir("media/Pelvar.cb0"), noise);
  const struct Case {
    const char* what;
    std::function<void()> fail;
    std::vector<std::string> said;  // in the box, in this order
  } cases[] = {
      {"an archive written with a temporary folder the user may not write",
       [&] {
         const char* old = std::getenv("TMPDIR");
         const std::string saved = old ? old : "";
         ::setenv("TMPDIR", Dir("locked-tmp").c_str(), 1);
         struct Restore {
           bool had;
           std::string value;
           ~Restore() { had ? (void)::setenv("TMPDIR", value.c_str(), 1) : (void)::unsetenv("TMPDIR"); }
         } restore{old != nullptr, saved};
         ActingAs other(kOtherUser);
         ASSERT_TRUE(other.Ok());
         TAbZipKit* kit = w.ZipKit();
         try {
           kit->SetFileName(Dir("out/stanice.zip"));
           kit->AddFiles(Dir("media/Pelvar.cb0"), 63);
           kit->CloseArchive();
         } catch (...) {
           try {
             kit->CloseArchive();
           } catch (...) {
           }
           throw;
         }
       },
       {"Dočasný soubor archivu", "nelze vytvořit. Zkontrolujte, že dočasný adresář (proměnná prostředí TMPDIR",
        "uživatel do něj smí zapisovat", "(Qor: Cannot open swap file " + Dir("locked-tmp")}},
      {"a station backup that is no database backup",
       [&] {
         w.MakeDataModule()->RestoreDatabase(Dir("out/stanice.fdb"), Dir("media/Pelvar.gbk"), 2,
                                             CZ("Rozbalení..."), 'L', 0, 0);
       },
       {"Soubor není záloha databáze, nebo je záloha poškozená. Vytvořte na stanici novou zálohu.",
        "expected backup description record"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boxes boxes;
    bool failed = false;
    try {
      c.fail();
    } catch (...) {
      failed = true;
      Application()->HandleException(&w);
    }
    if (HasFatalFailure()) return;
    ASSERT_TRUE(failed);
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    size_t from = 0;
    for (const std::string& part : c.said) {
      const size_t at = boxes.texts[0].find(part, from);
      EXPECT_NE(at, std::string::npos) << part << "\n in: " << boxes.texts[0];
      if (at != std::string::npos) from = at + part.size();
    }
  }
}

// Every status the engine returns to an attachment, a backup or a restore reaches the box
// through the one translation: what happened in Czech, what to do, and the engine's own
// words after them. Each row is the engine's real status vector for its code (the client
// library's words for it, a file or a host filled in) thrown as the service throws it.
// The disk running full during the main backup is met here through its status vector: a
// full filesystem cannot be made without privileges the test does not take.
TEST_F(MldrCausesDb, EveryStatusOfAnAttachmentABackupOrARestoreIsSaidInCzechWithARemedy) {
  Settings("");
  RealWizard& w = Wizard();
  const std::string file = Dir("data/main.fdb");
  const struct Row {
    ISC_STATUS code;
    std::vector<std::string> args;  // what the engine fills in
    std::string happened, remedy;   // in the box, in this order, before the engine's words
  } rows[] = {
      {336331022, {}, "Na disku, kam se zapisuje záloha databáze, došlo volné místo.", "Uvolněte na něm místo"},
      {335544985, {}, "V dočasných adresářích databázového stroje není volné místo.", "Uvolněte místo v dočasném"},
      {335544506, {file}, "Databáze " + file + " se právě uzavírá pro údržbu.", "Počkejte"},
      {335544528, {file}, "Databáze " + file + " je uzavřena pro údržbu (správce databáze ji vypnul).",
       "gfix -online"},
      {335544856, {}, "Server databází spojení s databází ukončil", "Zkontrolujte, že server běží"},
      {335545107, {}, "právě používá jiný program", "Ukončete jej a akci opakujte."},
      {335544379, {file, "12", "0", "13", "1"}, "Databáze " + file + " je z jiné verze databázového stroje",
       "Převeďte ji zálohou a obnovou"},
      {335544394, {}, "je z jiné verze databázového stroje", "Převeďte ji zálohou a obnovou"},
      {335544323, {file}, "Soubor " + file + " není databáze, nebo je poškozený.", "ji obnovte ze zálohy"},
      {335544335, {file}, "Soubor databáze", "Obnovte databázi ze zálohy"},
      {335544404, {}, "Databáze je poškozená.", "Obnovte databázi ze zálohy"},
      {335544651, {}, "na které nelze zapisovat", "Umožněte zápis"},
      {335544653, {}, "Server databází nemůže otevřít svou databázi uživatelů.", "Zkontrolujte instalaci"},
      {335544472, {}, "Databáze odmítla přihlášení správce (jméno nebo heslo).", "Opravte jméno a heslo"},
      {335545106, {}, "Databáze odmítla přihlášení správce (jméno nebo heslo).", "Opravte jméno a heslo"},
      {335544352, {"read", "database", file}, "Správce databáze nemá k databázi", "Přihlaste se"},
      {336331026, {}, "Databázi nelze obnovou přepsat", "Přihlaste se jako správce"},
      {335544721, {"stroj"}, "Server databází není dostupný: neběží, nebo k němu nevede síť.", "Spusťte server"},
      {335544722, {}, "Server databází není dostupný", "Spusťte server"},
      {335544723, {}, "Spojení se serverem databází se nepodařilo navázat.", "Zkontrolujte síť"},
      {335544726, {}, "Spojení se serverem databází se přerušilo.", "Zkontrolujte síť"},
      {335544727, {}, "Spojení se serverem databází se přerušilo.", "Zkontrolujte síť"},
      {335544741, {}, "Spojení se serverem databází se přerušilo.", "Zkontrolujte síť"},
      {335544375, {}, "Databázový stroj databázi nezpřístupnil", "Spusťte server databází"},
      {335544510, {}, "Data právě mění jiný program praxe.", "Ukončete práci na všech stanicích"},
      {335544345, {}, "Data právě mění jiný program praxe.", "Ukončete práci na všech stanicích"},
      {335544336, {}, "Data právě mění jiný program praxe.", "Ukončete práci na všech stanicích"},
      {336330797, {}, "Soubor není záloha databáze, nebo je záloha poškozená.", "Vytvořte na stanici novou"},
      {336331019, {file}, "Záloha " + file + " je nejspíš poškozená.", "Vytvořte novou zálohu."},
      {336330802, {}, "Záloha je neúplná", "Vytvořte novou zálohu."},
      {336330817, {file}, "Soubor zálohy nelze otevřít", "Zkontrolujte cestu"},
      {336330972, {}, "Zálohu se nepodařilo přečíst", "Zkontrolujte médium"},
      {336330973, {}, "Zálohu se nepodařilo zapsat", "Uvolněte na něm místo"},
      {336330808, {"reading"}, "Se souborem zálohy nešlo pracovat", "Zkontrolujte médium"},
      {335544734, {}, "Databázový stroj nemohl otevřít soubor", "Zkontrolujte, že soubor"},
      {335544344, {"read", file}, "Databázový stroj nemohl soubor " + file + " přečíst nebo zapsat.",
       "Zkontrolujte, že soubor"},
      // The system's call failed (the disk full among its reasons), a file not made, written
      // or read.
      {335544373, {"write"}, "Databázový stroj nemohl soubor přečíst nebo zapsat", "na disku je volné"},
      {335544733, {}, "Databázový stroj nemohl vytvořit soubor", "na disku je volné"},
      {335544737, {}, "Databázový stroj nemohl soubor přečíst nebo zapsat", "na disku je volné"},
      {335544736, {}, "Databázový stroj nemohl soubor přečíst nebo zapsat", "na disku je volné"},
      // The database or the server being shut down, in every variant.
      {335544560, {file, "30"}, "Databáze " + file + " se za chvíli uzavře pro údržbu.", "Počkejte"},
      {335544971, {"Firebird"}, "Server databází se právě ukončuje", "Spusťte server databází"},
      {335545105, {}, "jeho databáze uživatelů je uzavřena pro údržbu", "Požádejte správce"},
      // The file or the database in use by another program.
      {335544791, {file}, "Soubor " + file + " právě používá jiný program.", "Ukončete program"},
      {335544453, {"DATABASE"}, "Databázi nebo její část právě používá jiný program praxe.",
       "Ukončete práci na všech stanicích"},
      {336330985, {file}, "Databázi " + file + " nelze obnovou přepsat: nejspíš ji právě používá", "Ukončete práci"},
      {335544716, {"X"}, "Služba serveru databází je právě zaneprázdněná", "Počkejte"},
      // A restore's target, and its disk full while indexes are made.
      {336330766, {file}, "Databáze " + file + " už existuje a obnova ji nepřepíše.", "Přejmenujte nebo odstraňte"},
      {336330785, {file}, "Databázový stroj nemohl vytvořit databázi " + file + ".", "na disku je volné"},
      {336330996, {}, "není na disku dost volného místa", "Uvolněte místo v dočasném"},
      // Other programs' locks, and the engine's own lock files.
      {335544475, {"DOKLAD"}, "Data právě mění jiný program praxe.", "Ukončete práci na všech stanicích"},
      {335544476, {}, "Data právě mění jiný program praxe.", "Ukončete práci na všech stanicích"},
      {335544451, {}, "Data právě mění jiný program praxe.", "Ukončete práci na všech stanicích"},
      {335544424, {}, "Databázový stroj nemůže použít své zámkové soubory", "adresář zámků"},
      {335544432, {}, "Databázový stroj nemůže použít své zámkové soubory", "adresář zámků"},
      {335544992, {"/tmp/firebird"}, "Databázový stroj nemůže použít své zámkové soubory /tmp/firebird",
       "adresář zámků"},
      // No password, or none for the services.
      {335544750, {}, "Databáze odmítla přihlášení správce (jméno nebo heslo).", "Opravte jméno a heslo"},
      {335544797, {}, "Databáze odmítla přihlášení správce (jméno nebo heslo).", "Opravte jméno a heslo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.code));
    std::vector<ISC_STATUS> vector{isc_arg_gds, row.code};
    for (const std::string& a : row.args) {
      vector.push_back(isc_arg_string);
      vector.push_back(reinterpret_cast<ISC_STATUS>(a.c_str()));
    }
    vector.push_back(isc_arg_end);
    const std::string words = EngineText(vector);
    ASSERT_FALSE(words.empty());
    Boxes boxes;
    try {
      throw EIBInterBaseError(0, static_cast<int32_t>(row.code), AnsiString(words));
    } catch (...) {
      Application()->HandleException(&w);
    }
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    const std::string& box = boxes.texts[0];
    const size_t happened = box.find(row.happened);
    const size_t remedy = box.find(row.remedy, happened == std::string::npos ? 0 : happened);
    // (The words as one line, without the blanks some of them start with.)
    const std::string shown = words.substr(words.find_first_not_of(' '));
    const size_t engine = box.find("(" + shown + ")", remedy == std::string::npos ? 0 : remedy);
    EXPECT_NE(happened, std::string::npos) << box;
    EXPECT_NE(remedy, std::string::npos) << box;
    EXPECT_NE(engine, std::string::npos) << box;
    // The code alone gives the same sentence, as the client layer's messages carry it.
    EXPECT_TRUE(Has(AnsiToUtf8(EngineCause(row.code, AnsiString(words))), row.remedy));
  }
  // Statuses the table has no row for (an arithmetic overflow, a statement the engine
  // refuses, a table it does not know): the box still says in Czech that the
  // database engine failed and what to do, the engine's words after it.
  for (const ISC_STATUS code : {335544321L, 335544569L, 335544580L}) {
    SCOPED_TRACE(std::to_string(code));
    const std::vector<ISC_STATUS> vector{isc_arg_gds, code, isc_arg_string,
                                         reinterpret_cast<ISC_STATUS>("X"), isc_arg_end};
    const std::string words = EngineText(vector);
    ASSERT_FALSE(words.empty());
    Boxes boxes;
    try {
      throw EIBInterBaseError(0, static_cast<int32_t>(code), AnsiString(words));
    } catch (...) {
      Application()->HandleException(&w);
    }
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.All();
    const std::string& box = boxes.texts[0];
    const size_t happened = box.find("Databázový stroj ohlásil chybu");
    EXPECT_NE(happened, std::string::npos) << box;
    EXPECT_NE(box.find("akci opakujte", happened == std::string::npos ? 0 : happened), std::string::npos) << box;
    EXPECT_NE(box.find("(" + words + ")"), std::string::npos) << box;
  }
}

// The main database shut down by its administrator (gfix -shut full -force 0): the
// preparation's box says so in Czech, with what to do and the engine's words after it,
// and the run ends with the status of a fault.
TEST_F(MldrCausesDb, AMainDatabaseShutDownIsSaidInCzechWithWhatToDo) {
  UseMainDb();
  if (HasFatalFailure()) return;
  const CommandResult shut = RunCommand({"gfix", "-shut", "full", "-force", "0", "-user", kSysdbaUser, "-password",
                                         kSysdbaPassword, Dir("data/main.fdb")});
  ASSERT_EQ(shut.exit_code, 0) << shut.output;
  Settings("");
  Boxes boxes;
  RealWizard& w = Wizard();
  Prepare(w);
  EXPECT_EQ(w.PageIndex(), 0);
  const std::string all = boxes.All();
  const size_t said = all.find("Databáze " + Dir("data/main.fdb") + " je uzavřena pro údržbu");
  EXPECT_NE(said, std::string::npos) << all;
  const size_t remedy = all.find("Požádejte správce, aby ji znovu zpřístupnil (gfix -online), a akci opakujte.", said);
  EXPECT_NE(remedy, std::string::npos) << all;
  EXPECT_NE(all.find("shutdown", remedy), std::string::npos) << all;
  w.Btn_StornoClick();
  EXPECT_EQ(w.RunOutcome(), TFrmMldrMain::roFault);
}

// The working directory fills up while the main database is backed up into it (a small
// file system of its own mounted there, as root): the preparation's box says in Czech that
// the disk is full and what to do, the engine's or the system's words after it, and the run
// ends with the status of a fault.
TEST_F(MldrCausesDb, AWorkingDirectoryThatFillsDuringTheMainBackupIsSaidInCzechWithWhatToDo) {
  if (!Root()) GTEST_SKIP() << "mounts a small file system, which needs root";
  UseMainDb();
  if (HasFatalFailure()) return;
  fs::create_directories(Dir("prog/MAINDATA"));
  if (RunCommand({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", Dir("prog/MAINDATA")}).exit_code != 0)
    GTEST_SKIP() << "no file system can be mounted here";
  struct Unmount {
    std::string dir;
    ~Unmount() { RunCommand({"umount", "-l", dir}); }
  } unmount{Dir("prog/MAINDATA")};
  Settings("");
  Boxes boxes;
  RealWizard& w = Wizard();
  Prepare(w);
  EXPECT_EQ(w.PageIndex(), 0);
  const std::string all = boxes.All();
  const size_t said = all.find("není volné místo");
  const size_t said_backup = all.find("došlo volné místo");
  EXPECT_TRUE(said != std::string::npos || said_backup != std::string::npos) << all;
  const size_t at = std::min(said, said_backup);
  EXPECT_NE(all.find("Uvolněte", at), std::string::npos) << all;
  EXPECT_NE(all.find("(", at), std::string::npos) << all;
  w.Btn_StornoClick();
  EXPECT_EQ(w.RunOutcome(), TFrmMldrMain::roFault) << all;
}

}  // namespace
}  // namespace pelvar::test
