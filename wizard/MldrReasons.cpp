/*
 * Turns a failure reported by the database engine, the operating system or the zip kit into a
 * Czech sentence on what happened and, mostly, what to do, followed by the original words in
 * parentheses. Both ReasonForAdministrator overloads end in Reason, which tries the system's
 * words, the engine's rows by code, the same rows by words, and the later texts; the first hit
 * wins, so the order of rows and tables matters. EngineCause looks up one code only,
 * ZipFailureReason starts from the kit's code, and IsWorkingSideFailure tells whether this
 * computer is at fault. The tables are constant, so calls share no changing state.
 */
#include "wizard/MldrReasons.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "archive/abconst.h"
#include "dbclient/IB_Header.h"
#include "dbclient/IBServices.h"
#include "platform/exceptions.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "sync/MeldrunRefusal.h"

namespace pelvar {

namespace {

// A reason the wizard knows: every one of `parts` occurs in the text (letter case aside).
// %s in the sentence takes the file the text names (file "..."), with the blank before
// it; without one it goes.
struct TReason {
  // An empty second part asks for nothing, because Contains accepts an empty part. A row with both
  // parts empty would match every text and hide the rows after it.
  std::string_view parts[2];
  // Holds at most one %s, since Sentence fills the first one only. The longer stretch beside it is
  // what Translated searches for, so it has to be distinctive enough not to turn up in an
  // untranslated message.
  const char* czech;
};

// The more particular first.
constexpr TReason kReasons[] = {
    {{"No space left on device", ""},
     "Na disku souboru%s není volné místo. Uvolněte na něm místo a akci opakujte."},
    {{"Disk quota exceeded", ""},
     "Na disku souboru%s je vyčerpána kvóta uživatele. Uvolněte místo a akci opakujte."},
    {{"Read-only file system", ""},
     "Disk souboru%s je chráněn proti zápisu (připojen jen pro čtení). Umožněte zápis a akci opakujte."},
    {{"Permission denied", ""},
     "Průvodce nemá oprávnění k souboru%s. Upravte přístupová práva a akci opakujte."},
    {{"Operation not permitted", ""},
     "Systém nedovolí soubor%s změnit, přejmenovat ani odstranit: patří jinému uživateli ve sdíleném adresáři, "
     "nebo je chráněn proti změnám. Požádejte správce počítače o úpravu přístupových práv a akci opakujte."},
    {{"Is a directory", ""},
     "Na místě souboru%s je adresář. Přejmenujte jej nebo jej odstraňte a akci opakujte."},
    {{"Directory not empty", ""},
     "Na místě souboru%s je adresář, který není prázdný. Přejmenujte jej a akci opakujte."},
    {{"Device or resource busy", ""},
     "Soubor%s právě používá jiný program nebo systém. Ukončete jej a akci opakujte."},
    {{"Cannot create file", "No such file or directory"},
     "Soubor%s nelze vytvořit: jeho adresář neexistuje nebo médium není připojeno."},
    {{"No such file or directory", ""},
     "Soubor%s nebo jeho adresář neexistuje, případně médium není připojeno."},
    {{"Not a directory", ""},
     "Cesta vede přes soubor tam, kde má být adresář. Opravte cestu nebo soubor přejmenujte."},
    {{"Input/output error", ""},
     "Disk ohlásil chybu při čtení nebo zápisu souboru%s; médium může být vadné nebo odpojené."},
};

// The engine's status codes the client layer has no name for.
constexpr ISC_STATUS isc_bad_db_format = 335544323L;
constexpr ISC_STATUS isc_bad_db_corrupt = 335544335L;
constexpr ISC_STATUS isc_no_priv = 335544352L;
constexpr ISC_STATUS isc_wrong_ods = 335544379L;
constexpr ISC_STATUS isc_badodsver = 335544394L;
constexpr ISC_STATUS isc_db_corrupt = 335544404L;
constexpr ISC_STATUS isc_shutinprog = 335544506L;
constexpr ISC_STATUS isc_lock_timeout = 335544510L;
constexpr ISC_STATUS isc_read_only_database = 335544651L;
constexpr ISC_STATUS isc_psw_attach = 335544653L;
constexpr ISC_STATUS isc_sys_request = 335544373L;
// In kEngineCauses the row of isc_io_open_err stands before isc_io_error, while those for create,
// read and write stand after it. When a text is matched by words and holds both, opening therefore
// keeps its own sentence and the other three give way to the isc_io_error row.
constexpr ISC_STATUS isc_io_create_err = 335544733L;
constexpr ISC_STATUS isc_io_open_err = 335544734L;
constexpr ISC_STATUS isc_io_read_err = 335544736L;
constexpr ISC_STATUS isc_io_write_err = 335544737L;
// This code, isc_db_opened_other_instance and isc_gbak_no_free_space are also compared in
// IsWorkingSideFailure, so they decide more than the wording of a message.
constexpr ISC_STATUS isc_no_free_temp_space = 335544985L;
constexpr ISC_STATUS isc_login_error = 335545106L;
constexpr ISC_STATUS isc_db_opened_other_instance = 335545107L;
// The backup and restore service's own.
constexpr ISC_STATUS isc_gbak_expected_backup_record = 336330797L;
constexpr ISC_STATUS isc_gbak_unexpected_eof = 336330802L;
constexpr ISC_STATUS isc_gbak_io_error = 336330808L;
constexpr ISC_STATUS isc_gbak_open_bkup_error = 336330817L;
constexpr ISC_STATUS isc_gbak_read_error = 336330972L;
constexpr ISC_STATUS isc_gbak_write_error = 336330973L;
constexpr ISC_STATUS isc_gbak_file_corrupt = 336331019L;
constexpr ISC_STATUS isc_gbak_no_free_space = 336331022L;
constexpr ISC_STATUS isc_gbak_restore_not_owner = 336331026L;
constexpr ISC_STATUS isc_gbak_db_exists = 336330766L;
constexpr ISC_STATUS isc_gbak_create_database_failed = 336330785L;
constexpr ISC_STATUS isc_gbak_cannot_drop_database = 336330985L;
constexpr ISC_STATUS isc_gbak_no_sort_space = 336330996L;
// Shut down, in use, locked, no password.
constexpr ISC_STATUS isc_shutwarn = 335544560L;
constexpr ISC_STATUS isc_server_shutdown = 335544971L;
constexpr ISC_STATUS isc_map_shutdown = 335545105L;
constexpr ISC_STATUS isc_file_in_use = 335544791L;
constexpr ISC_STATUS isc_obj_in_use = 335544453L;
constexpr ISC_STATUS isc_service_busy = 335544716L;
// The table, record and update conflicts give the same sentence as isc_lock_timeout,
// isc_lock_conflict and isc_deadlock. Which of these rows matches first makes no difference to the
// reader as long as their texts stay equal.
constexpr ISC_STATUS isc_table_lock_conflict = 335544475L;
constexpr ISC_STATUS isc_record_lock_conflict = 335544476L;
constexpr ISC_STATUS isc_update_conflict = 335544451L;
constexpr ISC_STATUS isc_no_lock_mgr = 335544424L;
constexpr ISC_STATUS isc_lock_manager_error = 335544432L;
constexpr ISC_STATUS isc_lock_dir_access = 335544992L;
constexpr ISC_STATUS isc_password_required = 335544750L;
// Shares its sentence and remedy with isc_login, isc_login_error and isc_password_required; a
// change of wording has to be made in all four rows to keep them alike.
constexpr ISC_STATUS isc_svc_login_required = 335544797L;

// A status the database engine returns to an attachment, a backup or a restore: its code,
// its words as the engine puts them (@1, @2 stand for what it fills in), what happened
// and what to do. %s in what happened takes the file the words name, with the blank
// before it.
struct TEngineCause {
  // Compared for equality before any words are tried. EngineCause and Reason both stop at the
  // first row with the code, so a second row with the same code could be reached through its words
  // only.
  ISC_STATUS code;
  // MatchesWords takes @ and the one character after it as a gap, so a literal @ cannot be written
  // here. The pieces between gaps must occur in the text in this order, though not necessarily
  // next to each other.
  std::string_view words;
  // Goes through Sentence, which replaces %s or removes it. Translated recognizes an already
  // explained text by this sentence, not by the remedy.
  const char* happened;
  // Appended through CZ alone, without Sentence, so a %s written here would reach the reader as it
  // is.
  const char* remedy;
};

// The more particular first.
constexpr TEngineCause kEngineCauses[] = {
    {isc_gbak_no_free_space, "free disk space exhausted",
     "Na disku, kam se zapisuje záloha databáze, došlo volné místo.",
     "Uvolněte na něm místo (v pracovním adresáři průvodce, případně v adresáři záloh) a akci opakujte."},
    {isc_no_free_temp_space, "No free space found in temporary directories",
     "V dočasných adresářích databázového stroje není volné místo.",
     "Uvolněte místo v dočasném adresáři (proměnná prostředí TMPDIR, jinak /tmp) a akci opakujte."},
    {isc_shutwarn, "database @1 shutdown in @2 seconds",
     "Databáze%s se za chvíli uzavře pro údržbu.",
     "Počkejte, až správce údržbu dokončí a databázi znovu zpřístupní, a akci opakujte."},
    {isc_shutinprog, "database @1 shutdown in progress",
     "Databáze%s se právě uzavírá pro údržbu.",
     "Počkejte, až správce údržbu dokončí a databázi znovu zpřístupní, a akci opakujte."},
    {isc_shutdown, "database @1 shutdown",
     "Databáze%s je uzavřena pro údržbu (správce databáze ji vypnul).",
     "Požádejte správce, aby ji znovu zpřístupnil (gfix -online), a akci opakujte."},
    {isc_att_shutdown, "connection shutdown",
     "Server databází spojení s databází ukončil (byl zastaven, nebo byla databáze uzavřena pro údržbu).",
     "Zkontrolujte, že server běží a databáze je přístupná, a akci opakujte."},
    {isc_server_shutdown, "@1 server is shutdown",
     "Server databází se právě ukončuje (byl zastaven).",
     "Spusťte server databází znovu a akci opakujte."},
    {isc_map_shutdown, "Some database(s) were shutdown when trying to read mapping data",
     "Server databází nemohl ověřit přihlášení: jeho databáze uživatelů je uzavřena pro údržbu.",
     "Požádejte správce, aby ji znovu zpřístupnil, a akci opakujte."},
    {isc_file_in_use, "The file @1 is currently in use by another process",
     "Soubor%s právě používá jiný program.",
     "Ukončete program, který soubor používá, a akci opakujte."},
    {isc_gbak_cannot_drop_database, "could not drop database @1 (database might be in use)",
     "Databázi%s nelze obnovou přepsat: nejspíš ji právě používá jiný program.",
     "Ukončete práci na všech stanicích a akci opakujte."},
    {isc_obj_in_use, "object @1 is in use",
     "Databázi nebo její část právě používá jiný program praxe.",
     "Ukončete práci na všech stanicích a akci opakujte."},
    {isc_service_busy, "Service is currently busy: @1",
     "Služba serveru databází je právě zaneprázdněná jinou zálohou nebo obnovou.",
     "Počkejte, až ji dokončí, a akci opakujte."},
    {isc_gbak_db_exists, "database @1 already exists",
     "Databáze%s už existuje a obnova ji nepřepíše.",
     "Přejmenujte nebo odstraňte soubor, který stojí pod jejím názvem, a akci opakujte."},
    {isc_gbak_create_database_failed, "failed to create database @1",
     "Databázový stroj nemohl vytvořit databázi%s.",
     "Zkontrolujte, že její adresář existuje, server databází do něj smí zapisovat a na disku je volné místo, "
     "a akci opakujte."},
    {isc_gbak_no_sort_space, "Not enough disk space to create the sort file for an index",
     "Pro vytvoření indexu při obnově databáze není na disku dost volného místa.",
     "Uvolněte místo v dočasném adresáři databázového stroje (proměnná prostředí TMPDIR, jinak /tmp) a akci "
     "opakujte."},
    {isc_lock_dir_access, "Can not access lock files directory @1",
     "Databázový stroj nemůže použít své zámkové soubory%s.",
     "Zkontrolujte, že jeho adresář zámků existuje, server databází do něj smí zapisovat a na disku je volné "
     "místo, a akci opakujte."},
    {isc_no_lock_mgr, "no lock manager available",
     "Databázový stroj nemůže použít své zámkové soubory%s.",
     "Zkontrolujte, že jeho adresář zámků existuje, server databází do něj smí zapisovat a na disku je volné "
     "místo, a akci opakujte."},
    {isc_lock_manager_error, "lock manager error",
     "Databázový stroj nemůže použít své zámkové soubory%s.",
     "Zkontrolujte, že jeho adresář zámků existuje, server databází do něj smí zapisovat a na disku je volné "
     "místo, a akci opakujte."},
    {isc_db_opened_other_instance, "Database already opened with engine instance",
     "Databázi%s právě používá jiný program (server databází nebo jiný program praxe).",
     "Ukončete jej a akci opakujte."},
    {isc_wrong_ods, "unsupported on-disk structure for file @1; found",
     "Databáze%s je z jiné verze databázového stroje a průvodce ji neumí otevřít.",
     "Převeďte ji zálohou a obnovou na této verzi a akci opakujte."},
    {isc_badodsver, "incompatible version of on-disk structure",
     "Databáze%s je z jiné verze databázového stroje a průvodce ji neumí otevřít.",
     "Převeďte ji zálohou a obnovou na této verzi a akci opakujte."},
    {isc_bad_db_format, "file @1 is not a valid database",
     "Soubor%s není databáze, nebo je poškozený.",
     "Zkontrolujte cestu k databázi, případně ji obnovte ze zálohy."},
    {isc_bad_db_corrupt, "database file appears corrupt",
     "Soubor databáze%s je poškozený.",
     "Obnovte databázi ze zálohy a akci opakujte."},
    {isc_db_corrupt, "database corrupted",
     "Databáze%s je poškozená.",
     "Obnovte databázi ze zálohy a akci opakujte."},
    {isc_read_only_database, "read only medium",
     "Databáze%s leží na médiu, na které nelze zapisovat, nebo je jen pro čtení.",
     "Umožněte zápis a akci opakujte."},
    {isc_psw_attach, "cannot attach to password database",
     "Server databází nemůže otevřít svou databázi uživatelů.",
     "Zkontrolujte instalaci serveru databází a akci opakujte."},
    {isc_login, "user name and password are not defined",
     "Databáze odmítla přihlášení správce (jméno nebo heslo).",
     "Opravte jméno a heslo správce databáze a akci opakujte."},
    {isc_password_required, "A password is required for this operation",
     "Databáze odmítla přihlášení správce (jméno nebo heslo).",
     "Opravte jméno a heslo správce databáze a akci opakujte."},
    {isc_svc_login_required, "user name and password are required while attaching to the services manager",
     "Databáze odmítla přihlášení správce (jméno nebo heslo).",
     "Opravte jméno a heslo správce databáze a akci opakujte."},
    {isc_login_error, "Error occurred during login",
     "Databáze odmítla přihlášení správce (jméno nebo heslo).",
     "Opravte jméno a heslo správce databáze a akci opakujte."},
    {isc_no_priv, "no permission for @1 access to @2",
     "Správce databáze nemá k databázi%s potřebné oprávnění.",
     "Přihlaste se jako správce databáze nebo její vlastník a akci opakujte."},
    {isc_gbak_restore_not_owner, "Cannot restore over current database",
     "Databázi nelze obnovou přepsat: přihlášený není správce databází ani její vlastník.",
     "Přihlaste se jako správce databáze a akci opakujte."},
    {isc_network_error, "Unable to complete network request",
     "Server databází není dostupný: neběží, nebo k němu nevede síť.",
     "Spusťte server databází nebo obnovte spojení a akci opakujte."},
    {isc_net_connect_err, "Failed to establish a connection",
     "Server databází není dostupný: neběží, nebo k němu nevede síť.",
     "Spusťte server databází nebo obnovte spojení a akci opakujte."},
    {isc_net_connect_listen_err, "Error while listening for an incoming connection",
     "Spojení se serverem databází se nepodařilo navázat.",
     "Zkontrolujte síť a server databází a akci opakujte."},
    {isc_net_read_err, "Error reading data from the connection",
     "Spojení se serverem databází se přerušilo.",
     "Zkontrolujte síť a server databází a akci opakujte."},
    {isc_net_write_err, "Error writing data to the connection",
     "Spojení se serverem databází se přerušilo.",
     "Zkontrolujte síť a server databází a akci opakujte."},
    {isc_lost_db_connection, "connection lost to database",
     "Spojení se serverem databází se přerušilo.",
     "Zkontrolujte síť a server databází a akci opakujte."},
    {isc_unavailable, "unavailable database",
     "Databázový stroj databázi nezpřístupnil: server databází neběží, nebo jej nelze použít.",
     "Spusťte server databází a akci opakujte."},
    {isc_lock_timeout, "lock time-out on wait transaction",
     "Data právě mění jiný program praxe.",
     "Ukončete práci na všech stanicích a akci opakujte."},
    {isc_lock_conflict, "lock conflict on no wait transaction",
     "Data právě mění jiný program praxe.",
     "Ukončete práci na všech stanicích a akci opakujte."},
    {isc_table_lock_conflict, "lock on table @1 conflicts with existing lock",
     "Data právě mění jiný program praxe.",
     "Ukončete práci na všech stanicích a akci opakujte."},
    {isc_record_lock_conflict, "requested record lock conflicts with existing lock",
     "Data právě mění jiný program praxe.",
     "Ukončete práci na všech stanicích a akci opakujte."},
    {isc_update_conflict, "update conflicts with concurrent update",
     "Data právě mění jiný program praxe.",
     "Ukončete práci na všech stanicích a akci opakujte."},
    {isc_deadlock, "deadlock",
     "Data právě mění jiný program praxe.",
     "Ukončete práci na všech stanicích a akci opakujte."},
    {isc_gbak_expected_backup_record, "expected backup description record",
     "Soubor není záloha databáze, nebo je záloha poškozená.",
     "Vytvořte na stanici novou zálohu."},
    {isc_gbak_file_corrupt, "backup file @1 might be corrupt",
     "Záloha%s je nejspíš poškozená.",
     "Vytvořte novou zálohu."},
    {isc_gbak_unexpected_eof, "unexpected end of file on backup file",
     "Záloha je neúplná (nejspíš nebyla celá zkopírována).",
     "Vytvořte novou zálohu."},
    {isc_gbak_open_bkup_error, "cannot open backup file",
     "Soubor zálohy nelze otevřít: neexistuje, nebo k němu průvodce nemá přístup.",
     "Zkontrolujte cestu a přístupová práva a akci opakujte."},
    {isc_gbak_read_error, "Unexpected I/O error while reading from backup file",
     "Zálohu se nepodařilo přečíst: médium je vadné nebo odpojené.",
     "Zkontrolujte médium a akci opakujte."},
    {isc_gbak_write_error, "Unexpected I/O error while writing to backup file",
     "Zálohu se nepodařilo zapsat: na disku není volné místo, nebo disk ohlásil chybu.",
     "Uvolněte na něm místo a akci opakujte."},
    {isc_gbak_io_error, "Unexpected I/O error while @1 backup file",
     "Se souborem zálohy nešlo pracovat: médium je vadné, odpojené, nebo je plné.",
     "Zkontrolujte médium a volné místo a akci opakujte."},
    {isc_io_open_err, "Error while trying to open file",
     "Databázový stroj nemohl otevřít soubor%s.",
     "Zkontrolujte, že soubor i jeho adresář existují a server databází k nim má přístup, a akci opakujte."},
    {isc_io_error, "I/O error during \"@1\" operation for file",
     "Databázový stroj nemohl soubor%s přečíst nebo zapsat.",
     "Zkontrolujte, že soubor i jeho adresář existují, server databází k nim má přístup a na disku je volné "
     "místo, a akci opakujte."},
    // Alone (the file-naming status above goes first when both come).
    {isc_io_create_err, "Error while trying to create file",
     "Databázový stroj nemohl vytvořit soubor%s.",
     "Zkontrolujte, že jeho adresář existuje, server databází do něj smí zapisovat a na disku je volné místo, "
     "a akci opakujte."},
    {isc_io_read_err, "Error while trying to read from file",
     "Databázový stroj nemohl soubor%s přečíst nebo zapsat.",
     "Zkontrolujte, že soubor i jeho adresář existují, server databází k nim má přístup a na disku je volné "
     "místo, a akci opakujte."},
    {isc_io_write_err, "Error while trying to write to file",
     "Databázový stroj nemohl soubor%s přečíst nebo zapsat.",
     "Zkontrolujte, že soubor i jeho adresář existují, server databází k nim má přístup a na disku je volné "
     "místo, a akci opakujte."},
    {isc_sys_request, "operating system directive @1 failed",
     "Databázový stroj nemohl soubor přečíst nebo zapsat (systém jeho požadavek odmítl).",
     "Zkontrolujte, že na disku je volné místo a server databází má přístup k souborům databáze, a akci "
     "opakujte."},
};

// A status of the engine that no row above explains: what happened and what to do all
// the same, the engine's words after them.
constexpr const char* kUnknownEngineCause =
    "Databázový stroj ohlásil chybu, pro kterou průvodce nemá vysvětlení.";
// Speaks of the engine's message in parentheses, so it makes sense only where those words follow.
// Reason appends them right after it.
constexpr const char* kUnknownEngineRemedy =
    "Odstraňte její příčinu podle zprávy databázového stroje v závorce a akci opakujte; nevíte-li si rady, "
    "obraťte se na správce databáze.";

// What the zip kit and the remaining texts say.
constexpr TReason kLaterReasons[] = {
    {{"Damaged archive", ""},
     "Archiv je poškozený nebo neúplný (nejspíš nebyl celý zkopírován). Vytvořte na stanici nový archiv."},
    {{"Failed CRC Check", ""},
     "Soubor v archivu je poškozený (nesouhlasí jeho kontrolní součet). Vytvořte na stanici nový archiv."},
    {{"File not found", ""},
     "Soubor nebyl nalezen."},
    // The zip kit's own words.
    {{"Cannot open swap file", ""},
     "Dočasný soubor archivu%s nelze vytvořit. Zkontrolujte, že dočasný adresář (proměnná prostředí TMPDIR, "
     "jinak /tmp) existuje, uživatel do něj smí zapisovat a je v něm volné místo, a akci opakujte."},
    {{"swap file", ""},
     "Dočasný soubor archivu%s se nepodařilo zapsat nebo přečíst: v dočasném adresáři (proměnná prostředí "
     "TMPDIR, jinak /tmp) není volné místo, nebo disk ohlásil chybu. Uvolněte na něm místo a akci opakujte."},
    {{"Stream write error", ""},
     "Archiv se nepodařilo zapsat: na disku není volné místo, nebo disk ohlásil chybu. Uvolněte místo a akci "
     "opakujte."},
    {{"not a PKZip file", ""},
     "Soubor není archiv zip, nebo je poškozený. Vytvořte na stanici nový archiv."},
    {{"Error reading archive", ""},
     "Archiv nelze přečíst: je poškozený nebo neúplný, nebo médium nelze číst. Vytvořte na stanici nový archiv."},
    {{"Invalid Local File Header", ""},
     "Archiv je poškozený nebo neúplný. Vytvořte na stanici nový archiv."},
    {{"Cannot inflate block", ""},
     "Archiv je poškozený nebo neúplný. Vytvořte na stanici nový archiv."},
    {{"Directory does not exist", ""},
     "Adresář neexistuje, nebo médium není připojeno. Opravte cestu a akci opakujte."},
    {{"Path not found", ""},
     "Cesta neexistuje, nebo médium není připojeno. Opravte cestu a akci opakujte."},
};

// Finds a part anywhere in the text, ignoring letter case byte by byte. That is enough for the
// English phrases of the tables; it makes no attempt to fold multi-byte letters.
bool Contains(std::string_view text, std::string_view part) {
  // Lets a TReason with one phrase go through the same two-part test as a row with two.
  if (part.empty()) return true;
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    // std::tolower is defined only for values of unsigned char and EOF. Without the cast, an
    // accented byte in a message could arrive as a negative number.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// The file a text names as file "..." (the engine's words), or as swap file ... to the
// end of its line (the zip kit's).
AnsiString NamedFile(const AnsiString& text) {
  // This search minds letter case and takes the first occurrence, so of several quoted files the
  // earliest is named. The quoted form is preferred to the swap file form, which is tried only
  // when this one is absent.
  const size_t at = text.find("file \"");
  if (at == AnsiString::npos) {
    const size_t swap = text.find("swap file ");
    if (swap == AnsiString::npos) return AnsiString();
    // 10 is the length of "swap file " with its blank, so the name starts right behind it.
    const size_t from = swap + 10;
    // When no line end follows, find_first_of gives npos; the difference is then still larger than
    // the rest of the text, and substr stops at its end.
    return Trim(text.substr(from, text.find_first_of("\r\n", from) - from));
  }
  // 6 is the length of the word file, a blank and the opening quote. From file "/db/a.fdb" the
  // result is /db/a.fdb, without quotes.
  const size_t from = at + 6;
  const size_t end = text.find('"', from);
  // A name whose closing quote is missing counts as no name, so the sentence is written without a
  // file rather than with the rest of the message in it.
  if (end == AnsiString::npos) return AnsiString();
  return text.substr(from, end - from);
}

// A name without the quotes around it.
AnsiString Unquoted(const AnsiString& name) {
  // The length test comes first because front and back need a non-empty string, and because a lone
  // quote would otherwise serve as both ends and make size() - 2 wrap around.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
  return name;
}

// The text on one line: the engine's lines joined by " / ".
AnsiString OneLine(const AnsiString& text) {
  AnsiString out;
  size_t from = 0;
  // The bound includes text.size() so that the last line is taken even without a line end. After
  // it from becomes size() + 1 and the loop stops; an empty text gives one empty line and thus an
  // empty result.
  while (from <= text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == AnsiString::npos) end = text.size();
    const AnsiString line = Trim(text.substr(from, end - from));
    // Skipping empty lines also absorbs the gap between \r and \n. The text "a\r\n\r\nb" becomes
    // "a / b", with a single separator.
    if (!line.empty()) out += (out.empty() ? "" : " / ") + line;
    from = end + 1;
  }
  return out;
}


// The engine's words in the text, @n standing for what it fills in (letter case aside);
// the first thing filled in goes to `filled`.
bool MatchesWords(std::string_view text, std::string_view words, AnsiString& filled) {
  // Each call starts clean, so a value found while trying one row never leaks into the next. After
  // a failed match it may still hold the first filling, because that is stored before the later
  // pieces are looked for.
  filled.clear();
  size_t from = 0;
  size_t filled_at = std::string_view::npos;
  bool first_filled = true;
  while (!words.empty()) {
    // Cuts the words at each gap and searches for the pieces one after another. With "database @1
    // shutdown in @2 seconds" and the text "database /a.fdb shutdown in 30 seconds" the pieces are
    // "database ", " shutdown in " and " seconds", and filled becomes /a.fdb.
    const size_t at = words.find('@');
    const std::string_view piece = words.substr(0, at);
    // The piece is empty when the words begin with a gap, as in "@1 server is shutdown". Nothing
    // is searched then, and the filling is taken from the start of the text.
    if (!piece.empty()) {
      const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), piece.begin(),
                                  piece.end(), [](char x, char y) {
                                    return std::tolower(static_cast<unsigned char>(x)) ==
                                           std::tolower(static_cast<unsigned char>(y));
                                  });
      if (it == text.end()) return false;
      const size_t found = static_cast<size_t>(it - text.begin());
      // The gap opened in the previous round ends where this piece begins. In the example the gap
      // opens at 9 and the next piece is found at 15, which gives the six characters of /a.fdb.
      if (filled_at != std::string_view::npos) {
        filled = Trim(AnsiString(text.substr(filled_at, found - filled_at)));
        filled_at = std::string_view::npos;
      }
      // Continuing behind the piece keeps the order: a later piece cannot match in front of an
      // earlier one or overlap it.
      from = found + piece.size();
    }
    if (at == std::string_view::npos) break;
    // What is filled in runs to the next piece (or to the end of the line).
    if (first_filled) filled_at = from;
    // Later gaps are still skipped over but their values are dropped; only the first can go into a
    // sentence.
    first_filled = false;
    // Steps over @ and its digit. The min keeps substr within range should the words end with a
    // bare @.
    words = words.substr(std::min(words.size(), at + 2));
  }
  // Still set only when the words end with their first gap, as in "Service is currently busy: @1".
  // No piece closes it, so the filling runs to the end of that line.
  if (filled_at != std::string_view::npos) {
    const size_t end = text.find_first_of("\r\n", filled_at);
    filled = Trim(AnsiString(text.substr(filled_at, end == std::string_view::npos ? end : end - filled_at)));
  }
  return true;
}

// The engine's code a message of the client layer carries on its "ISC ERROR CODE:" line.
ISC_STATUS CarriedCode(const AnsiString& text) {
  // The result 0 means that no code was found; Reason then goes by words alone.
  const size_t at = text.find("ISC ERROR CODE:");
  if (at == AnsiString::npos) return 0;
  // 15 is the length of the label with its colon. strtoll skips the blanks before the number,
  // stops at the first character that is not a digit, and gives 0 when there is no number.
  return static_cast<ISC_STATUS>(std::strtoll(text.c_str() + at + 15, nullptr, 10));
}

// Converts the Czech text with CZ first and puts the file in afterwards, so the name itself does
// not pass through that conversion.
AnsiString Sentence(const char* czech, const AnsiString& file) {
  AnsiString sentence = CZ(czech);
  const size_t at = sentence.find("%s");
  // The table writes "Soubor%s není databáze" without a blank. With /a.fdb it reads "Soubor /a.fdb
  // není databáze", and without a file "Soubor není databáze", with no double blank left behind.
  if (at != AnsiString::npos) sentence.replace(at, 2, file.empty() ? AnsiString() : " " + file);
  return sentence;
}

// Joins the two halves of a row. Callers run MatchesWords first to obtain filled, which may be
// empty; the sentence then simply names no file.
AnsiString EngineSentence(const TEngineCause& c, const AnsiString& text, const AnsiString& filled) {
  const AnsiString named = NamedFile(text);
  // A file quoted in the text goes before the first filling, because that filling need not be a
  // file: in an I/O error it is the name of the operation. Unquoted keeps the quotes of a filling
  // out of the sentence.
  const AnsiString file = !named.empty() ? named : Unquoted(filled);
  return Sentence(c.happened, file) + " " + CZ(c.remedy);
}

// Whether a text carries a sentence of the tables already.
bool Translated(const AnsiString& text) {
  // The file in place of %s is unknown here, so the whole sentence cannot be compared. The text is
  // searched for the longer of the two stretches around it, after the same CZ conversion that
  // produced the sentence.
  const auto carries = [&](const char* czech) {
    const AnsiString sentence = CZ(czech);
    const size_t at = sentence.find("%s");
    const AnsiString head = at == AnsiString::npos ? sentence : sentence.substr(0, at);
    const AnsiString tail = at == AnsiString::npos ? AnsiString() : sentence.substr(at + 2);
    // For "Databáze%s je poškozená." the stretch after %s is the longer and is used; the bare word
    // before it would fit many other messages. Both stretches must not be empty, as an empty
    // string is found in every text.
    return text.find(head.size() >= tail.size() ? head : tail) != AnsiString::npos;
  };
  for (const TReason& r : kReasons)
    if (carries(r.czech)) return true;
  for (const TReason& r : kLaterReasons)
    if (carries(r.czech)) return true;
  for (const TEngineCause& c : kEngineCauses)
    if (carries(c.happened)) return true;
  // The general sentence has no row in the tables and needs its own test. Without it, a message
  // explained that way would be wrapped again on its next pass.
  return carries(kUnknownEngineCause);
}

}  // namespace

// Gives the sentence and the remedy alone, without the engine's words behind them, and looks at
// neither kReasons nor the words of other rows.
AnsiString EngineCause(ISC_STATUS code, const AnsiString& words) {
  for (const TEngineCause& c : kEngineCauses) {
    if (c.code != code) continue;
    AnsiString filled;
    // The result is ignored on purpose: the code has already chosen the row, and the words serve
    // only to find the name to fill in.
    MatchesWords(words, c.words, filled);
    return EngineSentence(c, words, filled);
  }
  // An empty string tells the caller that the table has no row for this code.
  return AnsiString();
}

namespace {

// Common end of both ReasonForAdministrator overloads. A code of 0 means that the caller knows
// none, and the one carried in the text is used instead. An empty text without a code matches
// nothing and comes back empty.
AnsiString Reason(const AnsiString& given, ISC_STATUS code) {
  // The database engine's text without the program's own parts (error code lines, the
  // names of its classes): the server's words.
  const ISC_STATUS carried = code != 0 ? code : CarriedCode(given);
  // The carried code has to be read from given before this point, since the error code lines are
  // gone from the result of EngineWords.
  const AnsiString text = given.find("ISC ERROR") != AnsiString::npos ? EngineWords(given) : given;
  // A text that already carries a sentence of the tables stays as it is.
  if (Translated(text)) return text;
  // Keeps the original words behind the Czech sentence. Joining lines with " / " leaves each
  // phrase whole, so IsWorkingSideFailure can still find it in the finished message.
  const AnsiString words = " (" + OneLine(text) + ")";
  // What the system said of a file is the most particular: the engine's own words about
  // the same failure (an I/O error) come after it.
  for (const TReason& r : kReasons)
    if (Contains(text, r.parts[0]) && Contains(text, r.parts[1])) return Sentence(r.czech, NamedFile(text)) + words;
  // The engine's status: by the code the message carries, else by its words.
  AnsiString filled;
  // A known code beats the order of the table: its row is taken even when the words of an earlier
  // row occur in the text as well.
  for (const TEngineCause& c : kEngineCauses)
    if (c.code == carried && carried != 0) {
      // Different words under the same code do no harm here; filled then stays empty or partial
      // and the row still applies.
      MatchesWords(text, c.words, filled);
      return EngineSentence(c, text, filled) + words;
    }
  // Reached when there is no code or no row has it. Now the order counts: "database x shutdown in
  // progress" also fits the shorter "database @1 shutdown", so the longer wording has to stand
  // first.
  for (const TEngineCause& c : kEngineCauses)
    if (MatchesWords(text, c.words, filled)) return EngineSentence(c, text, filled) + words;
  // These phrases are short and general, such as "swap file" or "File not found", so they get
  // their turn only after the engine's rows have failed.
  for (const TReason& r : kLaterReasons)
    if (Contains(text, r.parts[0]) && Contains(text, r.parts[1])) return Sentence(r.czech, NamedFile(text)) + words;
  // Any other status of the engine.
  if (carried != 0) return CZ(kUnknownEngineCause) + " " + CZ(kUnknownEngineRemedy) + words;
  // Without a code and without a match there is nothing to explain, so the text is returned with
  // no parentheses added.
  return text;
}

}  // namespace

AnsiString ReasonForAdministrator(const AnsiString& given) { return Reason(given, 0); }

// Takes the code from the exception when it is an EIBError, so the row can be chosen even if the
// message has no code line.
AnsiString ReasonForAdministrator(const std::exception& e) {
  const auto* ex = dynamic_cast<const Exception*>(&e);
  const AnsiString message = ex ? ex->Message() : AnsiString(e.what());
  const auto* engine = dynamic_cast<const EIBError*>(&e);
  // Passing 0 for other exceptions, or for an engine error whose code is 0, lets Reason look for a
  // code in the message.
  return Reason(message, engine ? static_cast<ISC_STATUS>(engine->IBErrorCode()) : 0);
}

// Searches for phrases anywhere in the text, so it gives the same answer for a raw message and for
// one that Reason has already put into Czech with the original words behind. An empty text gives
// false.
bool IsWorkingSideFailure(const AnsiString& text) {
  // The system's and the engine's words, also when they stand in parentheses after the
  // Czech sentence.
  for (std::string_view part : {"No space left on device", "Disk quota exceeded", "Read-only file system",
                                "Permission denied", "Database already opened with engine instance",
                                "free disk space exhausted", "No free space found in temporary directories",
                                "I/O error during \"write\""})
    if (Contains(text, part)) return true;
  return false;
}

// A match by code is enough for true, but a code not listed is no proof of the opposite; the
// message is then judged by its words.
bool IsWorkingSideFailure(const std::exception& e) {
  // The engine's status by its code: a full disk of this computer (its working files or
  // its temporary folder), the database held by another engine instance.
  if (const auto* engine = dynamic_cast<const EIBError*>(&e)) {
    switch (static_cast<ISC_STATUS>(engine->IBErrorCode())) {
      case isc_gbak_no_free_space:
      case isc_no_free_temp_space:
      case isc_db_opened_other_instance:
        return true;
      default:
        // Leaves the switch without an answer so that the words are tried. An I/O error is such a
        // case: only the quoted "write" in its text separates it from a failed read or open.
        break;
    }
  }
  // The system's words (of a write the engine or the program made), also in a status the
  // code alone does not tell apart (an I/O error names its operation in its words only).
  const auto* ex = dynamic_cast<const Exception*>(&e);
  return IsWorkingSideFailure(ex ? ex->Message() : AnsiString(e.what()));
}

// Chooses the sentence by the code alone; the kit's text is only added in parentheses. The blank
// before the entry's name is part of these sentences, unlike in the tables filled by Sentence.
AnsiString ZipFailureReason(int32_t code, const AnsiString& entry) {
  // The kit's own text of the code, without the detail it has no value for here.
  AnsiString kit = AbErrorText(code);
  // The longer forms go first so that the separator disappears together with the placeholder.
  // Starting with the bare %s would turn "Name: %s" into "Name:" with the colon left hanging.
  for (const char* tail : {": %s", " - %s", "%s"}) {
    const size_t at = kit.find(tail);
    // Cuts everything from the separator to the end, so words after the placeholder go as well.
    if (at != AnsiString::npos) kit.erase(at);
  }
  // The kit's words alone: its error number is the program's own.
  kit = Trim(kit);
  AnsiString czech;
  switch (code) {
    case AbFileNotFound:
      czech = Format(CZ("V archivu chybí soubor %s: archiv nevytvořil průvodce stanice, nebo je neúplný. "
                        "Vytvořte na stanici nový archiv."),
                     {entry});
      break;
    case AbZipBadCRC:
      czech = Format(CZ("Soubor %s v archivu je poškozený (nesouhlasí jeho kontrolní součet). Vytvořte na "
                        "stanici nový archiv."),
                     {entry});
      break;
    // These codes share one sentence because the remedy is the same whichever part of the entry
    // could not be read.
    case AbInflateBlockError:
    case AbInvalidLFH:
    case AbErrZipInvalid:
    case AbReadError:
      czech = Format(CZ("Soubor %s v archivu je poškozený. Vytvořte na stanici nový archiv."), {entry});
      break;
    // Here the entry is not called damaged: its way of storage is one the wizard cannot unpack, so
    // the advice is to make the archive with the station's wizard.
    case AbUnknownCompressionMethod:
    case AbUnsupportedCompressionMethod:
    case AbNoExtractionMethod:
    case AbZipVersionNeeded:
      czech = Format(CZ("Soubor %s je v archivu uložen způsobem, který průvodce neumí rozbalit. Vytvořte archiv "
                        "průvodcem stanice."),
                     {entry});
      break;
    // Takes every code not listed above, so the function has an answer for any number. It has no
    // case for success and is meant to be called only after a failure.
    default:
      czech = Format(CZ("Soubor %s archivu nelze rozbalit, archiv je nejspíš poškozený. Vytvořte na stanici nový "
                        "archiv."),
                     {entry});
      break;
  }
  return czech + " (" + kit + ")";
}

}  // namespace pelvar
