#include "wizard/MldrReasons.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "archive/abconst.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "sync/MeldrunRefusal.h"

namespace pelvar {

namespace {

// A reason the wizard knows: every one of `parts` occurs in the text (letter case aside).
// %s in the sentence takes the file the text names (file "..."), with the blank before
// it; without one it goes.
struct TReason {
  std::string_view parts[2];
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
    {{"expected backup description record", ""},
     "Soubor není záloha databáze, nebo je záloha poškozená. Vytvořte na stanici novou zálohu."},
    {{"cannot open backup file", ""},
     "Soubor zálohy nelze otevřít: neexistuje, nebo k němu průvodce nemá přístup."},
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
    {{"Database already opened with engine instance", ""},
     "Databázi%s právě používá jiný program (server databází nebo jiný program praxe). Ukončete jej a akci "
     "opakujte."},
    {{"unsupported on-disk structure", ""},
     "Databáze%s je z jiné verze databázového stroje a průvodce ji neumí otevřít."},
    {{"is not a valid database", ""},
     "Soubor%s není databáze, nebo je poškozený."},
    {{"user name and password are not defined", ""},
     "Databáze odmítla přihlášení správce (jméno nebo heslo)."},
    {{"Unable to complete network request", ""},
     "Server databází není dostupný: neběží, nebo k němu nevede síť."},
    {{"lock time-out on wait transaction", ""},
     "Data právě mění jiný program praxe. Ukončete práci na všech stanicích a akci opakujte."},
    {{"deadlock", ""},
     "Data právě mění jiný program praxe. Ukončete práci na všech stanicích a akci opakujte."},
};

bool Contains(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// The file a text names as file "..." (the engine's words), or as swap file ... to the
// end of its line (the zip kit's).
AnsiString NamedFile(const AnsiString& text) {
  const size_t at = text.find("file \"");
  if (at == AnsiString::npos) {
    const size_t swap = text.find("swap file ");
    if (swap == AnsiString::npos) return AnsiString();
    const size_t from = swap + 10;
    return Trim(text.substr(from, text.find_first_of("\r\n", from) - from));
  }
  const size_t from = at + 6;
  const size_t end = text.find('"', from);
  if (end == AnsiString::npos) return AnsiString();
  return text.substr(from, end - from);
}

// The text on one line: the engine's lines joined by " / ".
AnsiString OneLine(const AnsiString& text) {
  AnsiString out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == AnsiString::npos) end = text.size();
    const AnsiString line = Trim(text.substr(from, end - from));
    if (!line.empty()) out += (out.empty() ? "" : " / ") + line;
    from = end + 1;
  }
  return out;
}

}  // namespace

AnsiString ReasonForAdministrator(const AnsiString& given) {
  // The database engine's text without the program's own parts (error code lines, the
  // names of its classes): the server's words.
  const AnsiString text = given.find("ISC ERROR") != AnsiString::npos ? EngineWords(given) : given;
  for (const TReason& r : kReasons) {
    // A text that already carries a sentence of the table stays as it is.
    const AnsiString sentence = CZ(r.czech);
    const size_t at = sentence.find("%s");
    const AnsiString head = at == AnsiString::npos ? sentence : sentence.substr(0, at);
    const AnsiString tail = at == AnsiString::npos ? AnsiString() : sentence.substr(at + 2);
    if (text.find(head.size() >= tail.size() ? head : tail) != AnsiString::npos) return text;
  }
  for (const TReason& r : kReasons) {
    if (!Contains(text, r.parts[0]) || !Contains(text, r.parts[1])) continue;
    AnsiString sentence = CZ(r.czech);
    const size_t at = sentence.find("%s");
    if (at != AnsiString::npos) {
      const AnsiString file = NamedFile(text);
      sentence.replace(at, 2, file.empty() ? AnsiString() : " " + file);
    }
    return sentence + " (" + OneLine(text) + ")";
  }
  return text;
}

bool IsWorkingSideFailure(const AnsiString& text) {
  // The system's and the engine's words, also when they stand in parentheses after the
  // Czech sentence.
  for (std::string_view part : {"No space left on device", "Disk quota exceeded", "Read-only file system",
                                "Permission denied", "Database already opened with engine instance",
                                "I/O error during \"write\""})
    if (Contains(text, part)) return true;
  return false;
}

AnsiString ZipFailureReason(int32_t code, const AnsiString& entry) {
  // The kit's own text of the code, without the detail it has no value for here.
  AnsiString kit = AbErrorText(code);
  for (const char* tail : {": %s", " - %s", "%s"}) {
    const size_t at = kit.find(tail);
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
    case AbInflateBlockError:
    case AbInvalidLFH:
    case AbErrZipInvalid:
    case AbReadError:
      czech = Format(CZ("Soubor %s v archivu je poškozený. Vytvořte na stanici nový archiv."), {entry});
      break;
    case AbUnknownCompressionMethod:
    case AbUnsupportedCompressionMethod:
    case AbNoExtractionMethod:
    case AbZipVersionNeeded:
      czech = Format(CZ("Soubor %s je v archivu uložen způsobem, který průvodce neumí rozbalit. Vytvořte archiv "
                        "průvodcem stanice."),
                     {entry});
      break;
    default:
      czech = Format(CZ("Soubor %s archivu nelze rozbalit, archiv je nejspíš poškozený. Vytvořte na stanici nový "
                        "archiv."),
                     {entry});
      break;
  }
  return czech + " (" + kit + ")";
}

}  // namespace pelvar
