// What ties a station's data to the rounds of this practice, and what a run keeps of
// each station's play-in.
//
// The harmonised data carry, in their database description after the mark of the
// finishing that made them, the practice's identity, the number of that round and, for
// every station delivered so far, the round whose data it was given last:
//   Praxe=<16 hex digits>
//   Kolo=<round>
//   Stanice.<identification, hex of its upper-cased bytes>=<round>
// Every station's result is made from those data, so the database a station hands in
// tells which practice and round it comes from. A station's result carries two more
// kinds of line, of its own journal and rows:
//   Zurnal=<the highest journal key of the result>
//   Prenesene.<table>=<the lowest key its kept rows took there>
//   Pro=<the identification of the station it was made for, hex as above>
// so that the next play-in tells the journal rows written at the station since then from
// those it was given, and main's rows from those carried to it alone, and so that a
// station's result handed in under another station (media swapped) is told apart. Before
// a station's rows are played:
// - a result made for another station is refused: its rows, played as this station's,
//   would be told by what the other station was given (its held rows, its journal);
// - a database of another practice is refused;
// - a database older than the round the station was given last (its archive of an
//   earlier round handed in again, or one without the identity from a station that was
//   given it) is refused: its marked rows were played already, and playing them again
//   would put their old versions over what every station changed since.
// Where the identity cannot tell (main has none yet, or the station's database carries
// none), the rows do: a station's database is a copy of main, so the partners and
// patients it has not changed are main's rows, under the same key with the same code and
// name, except the few main changed or deleted since. A database that shares fewer than
// half of them comes from another practice: the administrator is asked, "not played"
// being the default. A database without the identity under a station main has delivered
// to is refused: it is not the data the station was given.
//
// A refused archive is kept in the run's archive folder beside a file that names the
// station, its file, the reason and what to do.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "dbadapters/REZDataset.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/oslayer.h"
#include "platform/sharedfiles.h"
#include "platform/sysutils.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "wizard/MldrMain.h"
#include "wizard/MldrReasons.h"
#include "wizard/ShellUtils.h"

namespace pelvar {

namespace {

const char* const kPracticeName = "Praxe";
const char* const kRoundName = "Kolo";
const char* const kStationPrefix = "Stanice.";
const char* const kResultForName = "Pro";
const char* const kMainJournalName = "ZurnalHlavni";

// The identity lines of a database description (the first line is the finishing's mark).
struct TRoundLedger {
  AnsiString Practice;
  int32_t Round = 0;
  std::map<AnsiString, int32_t> Stations;  // hex identification -> round given last
  AnsiString ResultFor;                    // a station's result: whose (hex identification)
  int64_t MainJournalEnd = 0;              // main's journal end when the data were harmonised

  static TRoundLedger Parse(const AnsiString& description) {
    TRoundLedger l;
    TStringList lines;
    lines.SetText(description);
    for (int32_t i = 0; i < lines.Count(); ++i) {
      const AnsiString line = Trim(lines.Strings(i));
      const size_t eq = line.find('=');
      if (eq == AnsiString::npos) continue;
      const AnsiString name = line.substr(0, eq);
      const AnsiString value = line.substr(eq + 1);
      if (name == kPracticeName) {
        l.Practice = value;
      } else if (name == kRoundName) {
        l.Round = StrToIntDef(value, 0);
      } else if (name.compare(0, 8, kStationPrefix) == 0) {
        l.Stations[name.substr(8)] = StrToIntDef(value, 0);
      } else if (name == kResultForName) {
        l.ResultFor = value;
      } else if (name == kMainJournalName) {
        l.MainJournalEnd = StrToInt64Def(value, 0);
      }
    }
    return l;
  }

  AnsiString Text() const {
    AnsiString text = AnsiString(kPracticeName) + "=" + Practice + "\r\n" + kRoundName + "=" + IntToStr(Round);
    for (const auto& [station, round] : Stations) text += "\r\n" + AnsiString(kStationPrefix) + station + "=" + IntToStr(round);
    if (MainJournalEnd > 0) text += "\r\n" + AnsiString(kMainJournalName) + "=" + IntToStr(MainJournalEnd);
    return text;
  }
};

// A station's identification as the ledger keeps it: its upper-cased bytes in hex, so
// that any character of it survives the description's character set.
AnsiString StationKey(const AnsiString& ident) {
  AnsiString key;
  for (unsigned char c : AnsiUpperCase(Trim(ident))) key += IntToHex(static_cast<uint64_t>(c), 2);
  return key;
}

// An identification back from its hex form ("" when it is none).
AnsiString IdentOfKey(const AnsiString& key) {
  AnsiString ident;
  for (size_t i = 0; i + 1 < key.size(); i += 2) {
    int32_t byte = 0;
    if (!TryStrToInt("$" + key.substr(i, 2), byte)) return AnsiString();
    ident += static_cast<char>(byte);
  }
  return ident;
}

AnsiString NewPracticeIdentity() {
  std::random_device random;
  const uint64_t token = (static_cast<uint64_t>(random()) << 32) ^ random();
  return IntToHex(token, 16);
}

// The first line of a database description: the mark of the finishing that made it.
AnsiString MarkOf(const AnsiString& description) {
  const size_t end = description.find_first_of("\r\n");
  return Trim(end == AnsiString::npos ? description : description.substr(0, end));
}

// The description of the station database (Src) or of the working database (Dst).
AnsiString DescriptionOf(TDMMeldrun& dm, bool station) {
  const AnsiString sql =
      "select cast(substring(RDB$DESCRIPTION from 1 for 8000) as varchar(8000)) from RDB$DATABASE";
  const Variant v = station ? dm.SelectSrc(sql) : dm.SelectDst(sql);
  return v.IsNull() || v.IsEmpty() ? AnsiString() : v.AsString();
}

// A file name made of a station's identification: characters a file name cannot hold
// become "_".
AnsiString FileNamePart(const AnsiString& ident) {
  AnsiString out;
  for (char c : Trim(ident))
    out += AnsiString("\\/:*?\"<>|").find(c) != AnsiString::npos || static_cast<unsigned char>(c) < 0x20 ? '_' : c;
  return out.empty() ? AnsiString("_") : out;
}

// The key of each row of a query (first column) and its other two columns' texts.
std::map<int32_t, AnsiString> RowsOf(TIB_Connection* db, const AnsiString& sql) {
  std::map<int32_t, AnsiString> rows;
  TREZQuery q(nullptr);
  q.SetDatabaseName(db->DatabaseName());
  q.SQL()->SetText(sql);
  q.Open();
  for (q.First(); !q.Eof(); q.Next())
    rows[q.Fields(0)->AsInteger()] = Trim(q.Fields(1)->AsString()) + "|" + Trim(q.Fields(2)->AsString());
  q.Close();
  TIB_Transaction* transaction = q.IB_Transaction();
  if (transaction != nullptr && IsTransactionStarted(transaction)) transaction->CommitRetaining();
  return rows;
}

// How many partners and patients the station has not changed, and how many of them main
// holds under the same key with the same code and name.
struct TSharedRows {
  int32_t Unchanged = 0;
  int32_t Shared = 0;
};

// Fewer unchanged rows than this tell nothing either way.
constexpr int32_t kRowsThatTell = 10;

TSharedRows SharedRows(TDMMeldrun& dm) {
  TSharedRows shared;
  const struct {
    const char* key;
    const char* code;
    const char* name;
    const char* table;
  } tables[] = {{"ID_PARTNER", "PARTNER", "PARTNER_NAZEV", "PARTNER"}, {"ID_PACIENT", "PACIENT", "JMENO", "PACIENT"}};
  for (const auto& t : tables) {
    const AnsiString columns = Format("select %s, %s, %s from %s where %s > 0", {t.key, t.code, t.name, t.table, t.key});
    const std::map<int32_t, AnsiString> station = RowsOf(dm.Src(), columns + " and ST is null");
    const std::map<int32_t, AnsiString> main = RowsOf(dm.Dst(), columns);
    for (const auto& [key, values] : station) {
      ++shared.Unchanged;
      const auto it = main.find(key);
      if (it != main.end() && it->second == values) ++shared.Shared;
    }
  }
  return shared;
}

}  // namespace

int32_t TFrmMldrMain::StationNumber(int32_t index) const {
  if (index >= 0 && static_cast<size_t>(index) < station_rows_.size()) return station_rows_[static_cast<size_t>(index)];
  return index + 1;
}

AnsiString TFrmMldrMain::RefusalFile(int32_t index) const {
  return IncludeTrailingPathDelimiter(settings_.ReadArchiveDir()) +
         Format("Odmitnuto_%d_%s.txt", {StationNumber(index), FileNamePart(station_idents_->Strings(index))});
}

namespace {

// The changed rows (marked) of the station database open as Src, per table: how many
// and their keys; lines of a text.
std::vector<AnsiString> ChangedRowsOfStation(TDMMeldrun& dm) {
  std::vector<AnsiString> lines;
  // Tables with a change mark and a key of one column, in name order.
  std::vector<std::pair<AnsiString, AnsiString>> tables;
  {
    TREZQuery q(nullptr);
    q.SetDatabaseName(dm.Src()->DatabaseName());
    q.SQL()->SetText(
        "select trim(f.RDB$RELATION_NAME), (select trim(max(s.RDB$FIELD_NAME)) from RDB$RELATION_CONSTRAINTS c join "
        "RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME where c.RDB$RELATION_NAME = f.RDB$RELATION_NAME "
        "and c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' having count(*) = 1) from RDB$RELATION_FIELDS f join RDB$RELATIONS "
        "r on r.RDB$RELATION_NAME = f.RDB$RELATION_NAME where f.RDB$FIELD_NAME = 'ST' and r.RDB$SYSTEM_FLAG = 0 and "
        "r.RDB$VIEW_BLR is null order by 1");
    q.Open();
    for (q.First(); !q.Eof(); q.Next())
      if (!q.Fields(1)->IsNull()) tables.emplace_back(q.Fields(0)->AsString(), q.Fields(1)->AsString());
    q.Close();
    if (IsTransactionStarted(q.IB_Transaction())) q.IB_Transaction()->Commit();
  }
  for (const auto& [table, key] : tables) {
    TREZQuery q(nullptr);
    q.SetDatabaseName(dm.Src()->DatabaseName());
    q.SQL()->SetText(Format("select %s from %s where ST is not null order by 1", {key, table}));
    AnsiString keys;
    int32_t n = 0;
    try {
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        keys += (keys.empty() ? "" : ", ") + q.Fields(0)->AsString();
        ++n;
      }
      q.Close();
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      continue;  // a table that cannot be read tells nothing
    }
    if (IsTransactionStarted(q.IB_Transaction())) q.IB_Transaction()->Commit();
    if (n > 0) lines.push_back(Format(CZ("Tabulka %s: změněných záznamů %d; klíče %s: %s"), {table, n, key, keys}));
  }
  return lines;
}

}  // namespace

AnsiString TFrmMldrMain::KeepRefusedFile(int32_t number, const AnsiString& ident, const AnsiString& medium,
                                         const AnsiString& source, const AnsiString& reason,
                                         const AnsiString& what_to_do, bool list_rows) {
  // The archive as the station handed it in (its file on the medium stays as it is).
  const AnsiString dir = IncludeTrailingPathDelimiter(settings_.ReadArchiveDir());
  const AnsiString copy = dir + Format("Odmitnuto_%d_%s_%s", {number, FileNamePart(ident), ExtractFileName(source)});
  const AnsiString file = dir + Format("Odmitnuto_%d_%s.txt", {number, FileNamePart(ident)});
  AnsiString copy_failed;
  MakeSharedFolder(settings_.ReadArchiveDir());
  if (AnsiString failure; !CopyIntoOwnFile(source, copy, failure)) copy_failed = ReasonForAdministrator(failure);
  TStringList text;
  text.Add(Format(CZ("Stanice \"%s\" (soubor %s) nebyla sehrána: průvodce její archiv odmítl."), {ident, medium}));
  text.Add("");
  TStringList why;
  why.SetText(StringReplace(reason, "\r", "\r\n", {rfReplaceAll}));
  for (int32_t i = 0; i < why.Count(); ++i) text.Add(why.Strings(i));
  text.Add("");
  text.Add(copy_failed.empty()
               ? Format(CZ("Odmítnutý archiv je uschován v souboru %s; jeho soubor na médiu stanice zůstal beze změny."),
                        {copy})
               : Format(CZ("Odmítnutý archiv se nepodařilo uschovat do souboru %s (%s); zůstal beze změny v souboru %s "
                           "na médiu stanice."),
                        {copy, copy_failed, medium}));
  text.Add(what_to_do);
  if (list_rows) {
    // What the archive would have brought: its changed rows, none of which was played.
    std::vector<AnsiString> rows;
    try {
      rows = ChangedRowsOfStation(*MakeDataModule());
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // Rows that cannot be read are not listed; the archive itself is kept.
    }
    text.Add("");
    if (rows.empty()) {
      text.Add(CZ("Archiv nenese žádné změněné záznamy."));
    } else {
      text.Add(CZ("Změněné záznamy, které archiv nese a které nebyly sehrány (podle tabulek):"));
      for (const AnsiString& line : rows) text.Add(line);
    }
  }
  try {
    SaveSharedText(text.Text(), file);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // The message said it all already; the last page says where the file should be.
  }
  return file;
}

void TFrmMldrMain::KeepRefusedArchive(int32_t index, const AnsiString& reason, const AnsiString& what_to_do) {
  const AnsiString medium = station_sources_->Strings(index);
  const AnsiString source = FileExists(medium) ? medium : station_files_->Strings(index);
  TDMMeldrun* dm = MakeDataModule();
  KeepRefusedFile(StationNumber(index), station_idents_->Strings(index), medium, source, reason, what_to_do,
                  dm->Src()->Connected());
}

void TFrmMldrMain::RefuseDamagedStation(int32_t index, const AnsiString& reason) {
  const AnsiString ident = station_idents_->Strings(index);
  const AnsiString medium = station_sources_->Strings(index);
  const AnsiString said = Format(CZ("Zálohu stanice \"%s\" (soubor %s) nelze obnovit:"), {ident, medium}) + "\r" +
                          reason + "\r" +
                          CZ("Stanice nebude sehrána a nedostane sehraná data; její soubor zůstane beze změny.");
  station_refused_ = true;
  KeepRefusedArchive(index, said,
                     CZ("Co dělat: vytvořte na stanici nový archiv (zálohu jejích dat) a předejte jej při příštím "
                        "sehrávání; do té doby stanice pracuje se svými dosavadními daty."));
  MessageDlg(said + "\r" + CZ("Sehrávání pokračuje s ostatními stanicemi.") + "\r" +
                 Format(CZ("Archiv je uschován v archivu průvodce; co se s ním stalo a co dělat, popisuje soubor %s."),
                        {RefusalFile(index)}),
             mtWarning, {mbOK});
}

bool TFrmMldrMain::CheckStationRound(int32_t index) {
  station_refused_ = false;
  refusal_advice_.clear();
  TDMMeldrun* dm = MakeDataModule();
  const TRoundLedger main = TRoundLedger::Parse(DescriptionOf(*dm, false));
  const TRoundLedger station = TRoundLedger::Parse(DescriptionOf(*dm, true));
  const AnsiString ident = station_idents_->Strings(index);
  const AnsiString file = station_sources_->Strings(index);
  const auto given = main.Stations.find(StationKey(ident));
  const AnsiString check_file =
      CZ("Zkontrolujte, zda je v úvodní tabulce uveden správný soubor stanice; archiv jiné praxe patří do sehrávání "
         "její hlavní databáze.");
  AnsiString reason;
  AnsiString what_to_do;
  if (main.Practice.empty() || station.Practice.empty()) {
    // Nothing to tell by but the rows.
    TSharedRows shared;
    bool told = false;
    try {
      shared = SharedRows(*dm);
      told = true;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // Rows that cannot be read tell nothing: the version check and the play-in say more.
    }
    if (told && shared.Unchanged >= kRowsThatTell && shared.Shared * 2 < shared.Unchanged) {
      const AnsiString foreign =
          Format(CZ("Databáze stanice \"%s\" (soubor %s) zřejmě nepochází z této praxe: partnerů a pacientů, které "
                    "stanice nezměnila, je %d, ale hlavní databáze jich pod stejným klíčem se stejným kódem a jménem "
                    "má jen %d. Data stanice vznikají kopií hlavní databáze, proto by jich měla mít naprostou "
                    "většinu."),
                 {ident, file, shared.Unchanged, shared.Shared});
      const int answer =
          MessageDlg(foreign + "\r" +
                         CZ("Sehrání dat jiné praxe by do hlavní databáze zapsalo cizí záznamy. Přejete si přesto "
                            "tuto databázi sehrát? (Ne: databáze nebude sehrána, stanice nedostane sehraná data a "
                            "její soubor zůstane beze změny.)"),
                     mtWarning, {mbYes, mbNo}, 0, mbNo);
      if (answer == mrYes) return true;
      station_refused_ = true;
      KeepRefusedArchive(index, foreign, check_file);
      return false;
    }
    if (main.Practice.empty() || given == main.Stations.end()) return true;
    reason = Format(CZ("Archiv %s stanice \"%s\" nenese označení žádného sehrání této praxe, stanice však už dostala "
                       "data %d. sehrání: nejde o data, která stanice dostala sehráním, ale o data z doby před jejím "
                       "prvním sehráním, nebo o data, která sehráním nevznikla."),
                    {file, ident, given->second}) +
             "\r" +
             CZ("Nebude sehrán: jeho změny mohou být v hlavní databázi už sehrány a jejich opětovné sehrání by "
                "přepsalo novější změny ostatních stanic. Stanice má pracovat s daty, která dostala z posledního "
                "sehrání; změny, které od té doby zadala do jiných dat, na ní zadejte znovu.");
    what_to_do = WayBackToLastDelivery(index, CZ("odmítnutých dat"));
  } else if (station.Practice == main.Practice && station.Round > main.Round) {
    // Main is older than the data its stations were given: restored from a backup made
    // before the last round. Played on, the stations' changes of that round would go over
    // data that lack the round's work, and main's new rows would take keys the stations'
    // data give to rows main lost. Nothing is played and nothing finished.
    const AnsiString what =
        Format(CZ("Hlavní databáze je starší než data stanic: nese data %d. sehrání, ale stanice \"%s\" předala "
                  "archiv %s z dat %d. sehrání. Hlavní databáze byla zřejmě obnovena ze zálohy pořízené před "
                  "posledním sehráním: chybí v ní práce všech stanic z posledního sehrání a její nové záznamy by "
                  "dostaly klíče, které data stanic dávají jiným záznamům."),
               {main.Round, ident, file, station.Round}) +
        "\r" + MainOlderStopped();
    const AnsiString to_do = MainOlderAdvice();
    fault_met_ = true;
    run_spoiled_ = true;
    station_refused_ = true;
    refusal_advice_ = to_do;
    KeepRefusedArchive(index, what, to_do);
    MessageDlg(what + "\r" + to_do, mtError, {mbOK});
    return false;
  } else if (station.Practice != main.Practice) {
    reason = Format(CZ("Archiv %s stanice \"%s\" nepochází z této praxe: jeho data byla předána jiné hlavní "
                       "databázi."),
                    {file, ident}) +
             "\r" +
             CZ("Nic z něj nebude sehráno a stanice nedostane sehraná data. Zkontrolujte, zda je v úvodní tabulce "
                "uveden správný soubor stanice.");
    what_to_do = check_file;
  } else if (!station.ResultFor.empty() && station.ResultFor != StationKey(ident)) {
    // Another station's result (media swapped, or a file copied to the wrong medium):
    // played as this station's, its rows would be told by what the other station was
    // given, its held rows taken for this station's own.
    const AnsiString other = IdentOfKey(station.ResultFor);
    reason = Format(CZ("Archiv %s předaný za stanici \"%s\" nese data, která sehrání předalo stanici \"%s\": "
                       "nejde o data této stanice."),
                    {file, ident, other.empty() ? station.ResultFor : other}) +
             "\r" +
             CZ("Nic z něj nebude sehráno a stanice nedostane sehraná data; soubor zůstane beze změny.");
    what_to_do = Format(CZ("Co dělat: zkontrolujte, zda nejsou média stanic zaměněna; stanici \"%s\" při příštím "
                           "sehrávání předejte archiv z jejích vlastních dat a archiv stanice \"%s\" předejte za "
                           "ni."),
                        {ident, other.empty() ? station.ResultFor : other});
  } else if (given != main.Stations.end() && station.Round < given->second) {
    reason = Format(CZ("Archiv %s stanice \"%s\" už byl sehrán: vychází z dat %d. sehrání, stanice však od té doby "
                       "dostala data %d. sehrání."),
                    {file, ident, station.Round, given->second}) +
             "\r" +
             CZ("Jeho změny jsou v hlavní databázi a jejich opětovné sehrání by přepsalo novější změny ostatních "
                "stanic, proto nebude sehrán. Stanice má pracovat s daty, která dostala z posledního sehrání; "
                "změny zadané od té doby do starých dat na ní zadejte znovu.");
    what_to_do = WayBackToLastDelivery(index, CZ("starých dat"));
  }
  if (reason.empty()) return true;
  station_refused_ = true;
  refusal_advice_ = what_to_do;
  KeepRefusedArchive(index, reason, what_to_do);
  MessageDlg(reason + "\r" +
                 Format(CZ("Archiv je uschován v archivu průvodce; co se s ním stalo a co dělat, popisuje soubor %s."),
                        {RefusalFile(index)}),
             mtWarning, {mbOK});
  return false;
}

AnsiString TFrmMldrMain::LastDeliveryFile(const AnsiString& ident, const AnsiString& ext) const {
  const AnsiString base = IncludeTrailingPathDelimiter(settings_.ReadArchiveDir()) + "Dodano_" + FileNamePart(ident);
  if (!ext.empty()) return base + AnsiLowerCase(ext);
  // The kept copy, whichever kind the station's file is: only one a run of the practice
  // kept there (a regular file of this user, root or the practice's users). An archive
  // made under an earlier version's working directory open to all is open to all too,
  // and what a user outside the practice put there is no way back.
  for (const char* kind : {".zip", ".fbk", ".gbk"}) {
    struct stat st {};
    if (::lstat(SysFileName(base + kind).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !PutThereByOutsider(SysFileName(base + kind), st, PracticeGroup()))
      return base + kind;
  }
  return AnsiString();
}

void TFrmMldrMain::KeepLastDeliveries() {
  // The file each station was given, kept in the archive under the station's name until
  // its next delivery: the way back for a station whose copy of it is gone (an older
  // backup restored over it, the medium's file replaced). The working files it was made
  // of are gone by now; the station's medium holds it.
  for (const TDelivery& d : deliveries_) {
    const AnsiString source = FileExists(d.Written) ? d.Written : d.Target;
    if (source.empty() || !FileExists(source)) continue;
    const AnsiString kept = LastDeliveryFile(d.Ident, ExtractFileExt(d.Target));
    const AnsiString made = kept + ".new";
    DeleteFile(made);
    std::error_code ec;
    // A copy of its own: a second name of the medium's file would change with it when the
    // station writes its next archive over that file.
    AnsiString why;
    if (!CopyIntoOwnFile(source, made, why)) {
      DeleteFile(made);
      continue;  // the station's refusal then names the main database's backup as its way back
    }
    // A copy of another kind kept before goes: the advice names one file.
    for (const char* kind : {".zip", ".fbk", ".gbk"})
      if (!SameText(kind, ExtractFileExt(kept))) DeleteFile(LastDeliveryFile(d.Ident, kind));
    std::filesystem::rename(SysFileName(made), SysFileName(kept), ec);
    if (ec) DeleteFile(made);
  }
}

AnsiString TFrmMldrMain::WayBackToLastDelivery(int32_t index, const AnsiString& refused_data) const {
  const AnsiString ident = station_idents_->Strings(index);
  const AnsiString kept = LastDeliveryFile(ident);
  const AnsiString restore = SameText(ExtractFileExt(kept), ".zip")
                                 ? CZ("(archiv stanice; záloha databáze je v něm pod jménem Pelvar.cb0)")
                                 : CZ("(záloha databáze)");
  const AnsiString changes =
      Format(CZ("změny, které stanice zadala do %s (najdete je v uschovaném archivu)"), {refused_data});
  if (!kept.empty())
    return Format(CZ("Co dělat: data, která stanice dostala z posledního sehrání, uschoval průvodce v souboru %s "
                     "%s. Obnovte je na stanici, zadejte do nich znovu %s a při příštím sehrávání předejte archiv z "
                     "těchto dat. Stejný soubor jako dnes nepředávejte: bude znovu odmítnut."),
                  {kept, restore, changes});
  const AnsiString main_backup =
      IncludeTrailingPathDelimiter(settings_.BkpPath()) + settings_.BkpFileName();
  return Format(CZ("Co dělat: data, která stanice dostala z posledního sehrání, průvodce neuschoval. Obnovte na "
                   "stanici poslední sehraná data praxe, zálohu hlavní databáze %s (vlastní tabulky stanice v ní "
                   "nejsou), zadejte do nich znovu %s a při příštím sehrávání předejte archiv z těchto dat. Stejný "
                   "soubor jako dnes nepředávejte: bude znovu odmítnut."),
                {main_backup, changes});
}

namespace {

const char* const kJournalEndName = "Zurnal";
const char* const kCarriedPrefix = "Prenesene.";

}  // namespace

void TFrmMldrMain::MarkDeliveredJournal(const std::map<AnsiString, int32_t>& carried_from) {
  TDMMeldrun* dm = MakeDataModule();
  // The description of the harmonised data, without the lines of a result made before.
  TStringList lines;
  lines.SetText(DescriptionOf(*dm, false));
  AnsiString text;
  for (int32_t i = 0; i < lines.Count(); ++i) {
    const AnsiString line = lines.Strings(i);
    const AnsiString name = Trim(line.substr(0, line.find('=')));
    if (name == kJournalEndName || name == kResultForName || name.compare(0, 10, kCarriedPrefix) == 0) continue;
    text += (text.empty() ? "" : "\r\n") + line;
  }
  // Whose result it is.
  if (station_index_ >= 0 && station_index_ < station_idents_->Count())
    text += "\r\n" + AnsiString(kResultForName) + "=" + StationKey(station_idents_->Strings(station_index_));
  const Variant end = dm->SelectDst(
      "select max(K) from (select gen_id(GEN_ZURNAL, 0) as K from RDB$DATABASE union all select max(ID_ZURNAL) from "
      "ZURNAL)");
  if (!end.IsNull() && !end.IsEmpty()) {
    text += "\r\n" + AnsiString(kJournalEndName) + "=" + IntToStr(end.AsInt64());
    for (const auto& [table, key] : carried_from)
      text += "\r\n" + AnsiString(kCarriedPrefix) + table + "=" + IntToStr(key);
  }
  // (No journal to tell by: the next play-in counts all of it.)
  dm->WriteHarmonisedMark(text);
}

TFrmMldrMain::TDeliveredJournal TFrmMldrMain::ReadDeliveredJournal() {
  TDeliveredJournal journal;
  TStringList lines;
  lines.SetText(DescriptionOf(*MakeDataModule(), true));
  for (int32_t i = 0; i < lines.Count(); ++i) {
    const AnsiString line = Trim(lines.Strings(i));
    const size_t eq = line.find('=');
    if (eq == AnsiString::npos) continue;
    const AnsiString name = line.substr(0, eq);
    int32_t value = 0;
    if (!TryStrToInt(line.substr(eq + 1), value)) continue;
    if (name == kJournalEndName) {
      journal.End = value;
    } else if (name.compare(0, 10, kCarriedPrefix) == 0) {
      journal.CarriedFrom[AnsiUpperCase(name.substr(10))] = value;
    } else if (name == kMainJournalName) {
      journal.MainJournalEnd = StrToInt64Def(line.substr(eq + 1), 0);
    }
  }
  return journal;
}

AnsiString TFrmMldrMain::NextRoundLedger() {
  TRoundLedger ledger = TRoundLedger::Parse(DescriptionOf(*MakeDataModule(), false));
  if (ledger.Practice.empty()) ledger.Practice = NewPracticeIdentity();
  ++ledger.Round;
  // Where main's journal ends now: main's own edits after this round are its journal
  // rows above it (the play-in writes with the journal off).
  ledger.MainJournalEnd = 0;
  try {
    const Variant end = MakeDataModule()->SelectDst(
        "select max(K) from (select gen_id(GEN_ZURNAL, 0) as K from RDB$DATABASE union all select max(ID_ZURNAL) from "
        "ZURNAL)");
    if (!end.IsNull() && !end.IsEmpty()) ledger.MainJournalEnd = end.AsInt64();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    // No journal to tell by: the next round does not tell main's edits.
  }
  for (int32_t i = 0; i < station_idents_->Count(); ++i)
    if (!StationLeftOut(i)) ledger.Stations[StationKey(station_idents_->Strings(i))] = ledger.Round;
  return ledger.Text();
}

AnsiString TFrmMldrMain::StationWorkFile(const AnsiString& prefix, int32_t index) const {
  return IncludeTrailingPathDelimiter(settings_.WorkDir()) +
         Format("%s_%d_%s.txt", {prefix, index + 1, FileNamePart(station_idents_->Strings(index))});
}

AnsiString TFrmMldrMain::StationLogPath(int32_t index) const { return StationWorkFile("Import", index); }

void TFrmMldrMain::KeepStationLog(int32_t index, int32_t errors_before, const std::string& engine_log) {
  // Each engine empties "Import.txt" when it is made: what it wrote goes to the
  // station's own log in the working directory, which the run's end moves to the
  // archive with its other results.
  std::ofstream out;
  OpenShared(out, StationLogPath(index), std::ios::app);
  out << engine_log;
  const TStringList& errors = MakeDataModule()->ErrorList();
  for (int32_t i = std::max<int32_t>(errors_before, 0); i < errors.Count(); ++i) out << errors.Strings(i) << "\r\n";
}


AnsiString TFrmMldrMain::MainOlderStopped() const {
  return CZ("Sehrávání bylo zastaveno dřív, než cokoli změnilo: hlavní databáze ani soubory stanic nebyly změněny.");
}

AnsiString TFrmMldrMain::MainOlderAdvice() const {
  // Only the newest backup holds the last round's work as main's data: the copies of what
  // the stations were given carry it with no change marks, so playing them brings none of
  // it back, and this same check refuses them.
  return Format(CZ("Co dělat: obnovte hlavní databázi z její nejnovější zálohy (tu vytvořilo poslední sehrání; zálohy "
                   "jsou v adresáři %s, nejnovější je Pelvar.cb0) a spusťte průvodce znovu. Jiná cesta zpět není: "
                   "bez té zálohy nelze práci posledního sehrání do hlavní databáze sehrát."),
                {settings_.BkpPath()});
}

bool TFrmMldrMain::CheckMainRound() {
  // The delivered-keys file names the practice and the round of the last finishing (an
  // older version's file does not: nothing to tell by).
  TDMMeldrun* dm = MakeDataModule();
  const AnsiString description = DescriptionOf(*dm, false);
  const TRoundLedger main = TRoundLedger::Parse(description);
  if (main.Practice.empty()) return true;
  std::ifstream in;
  std::string line;
  if (!OpenOwnRead(in, DeliveredKeysFile()) || !std::getline(in, line)) return true;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (Trim(AnsiString(line)) == MarkOf(description)) return true;  // main holds the last finishing's data
  AnsiString practice;
  std::optional<int32_t> round;
  for (int32_t n = 0; n < 2 && std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) break;
    const AnsiString name = line.substr(0, tab);
    const AnsiString value = Trim(AnsiString(line.substr(tab + 1)));
    int32_t number = 0;
    if (name == kPracticeName) {
      practice = value;
    } else if (name == kRoundName && TryStrToInt(value, number)) {
      round = number;
    }
  }
  if (practice != main.Practice || !round || *round <= main.Round) return true;
  // Main is older than the data the last round gave the stations: restored from a backup
  // made before it. Played on, the stations' changes of that round would go over data that
  // lack the round's work, and main's new rows would take keys the stations' data give to
  // rows main lost. Nothing is played and nothing finished.
  const AnsiString what =
      Format(CZ("Hlavní databáze je starší než data stanic: nese data %d. sehrání, ale poslední sehrání předalo "
                "stanicím data %d. sehrání (podle souboru %s). Hlavní databáze byla zřejmě obnovena ze zálohy "
                "pořízené před posledním sehráním: chybí v ní práce všech stanic z posledního sehrání a její nové "
                "záznamy by dostaly klíče, které data stanic dávají jiným záznamům."),
             {main.Round, *round, DeliveredKeysFile()}) +
      "\r" + MainOlderStopped();
  fault_met_ = true;
  run_spoiled_ = true;
  MessageDlg(what + "\r" + MainOlderAdvice(), mtError, {mbOK});
  return false;
}

// --- The natural keys a station was given ------------------------------------------------

namespace {

// The tables whose rows the play-in finds by a natural key that main or a station may
// rename, with their key and that natural key; then every other parent a station's rows
// name by a code (a case by its name): a row naming the code its parent was given under
// finds that parent, whatever main has renamed it to since.
constexpr const char* kDeliveredKeys[][3] = {
    {"PARTNER", "ID_PARTNER", "PARTNER"},
    {"PACIENT", "ID_PACIENT", "PACIENT"},
    {"DOKLAD", "ID_DOKLAD", "DOKLAD"},
    {"SKLAD", "ID_SKLAD", "SKLAD"},
    {"CENIK", "ID_CENIK", "CENIK"},
    {"VARIANTA", "ID_VARIANTA", "VARIANTA"},
    {"MERNA_JEDNOTKA", "ID_MERNA_JEDNOTKA", "MERNA_JEDNOTKA"},
    {"SABLONA_VYKONU", "ID_SABLONA_VYKONU", "SABLONA_VYKONU_NAZEV"},
    {"PRIPAD", "ID_PRIPAD", "PRIPAD"},
    // The other tables the play-in finds by a natural key: a row main gave is found by
    // the key it was given under, whichever side renamed it since.
    {"PRISTUPOVA_PRAVA", "ID_PRISTUPOVA_PRAVA", "NAZEV"},
    {"UZIVATEL_NEW", "ID_UZIVATEL", "ZKRATKA"},
    {"BANKA", "ID_BANKA", "BANKA"},
    {"DIAGNOZA", "ID_DIAGNOZA", "DIAGNOZA"},
    {"FRAZE", "ID_FRAZE", "FRAZE"},
    {"PSC", "ID_PSC", "PSC"},
    {"POHLAVI", "ID_POHLAVI", "POHLAVI"},
    {"TYP_USTAJENI", "ID_TYP_USTAJENI", "TYP_USTAJENI_NAZEV"},
    {"PARTNER_KONTAKT", "ID_PARTNER_KONTAKT", "PARTNER_KONTAKT"},
    {"PARTNER_BANKA", "ID_PARTNER_BANKA", "PARTNER_BANKA"},
    {"FARMA", "ID_FARMA", "FARMA"},
    {"KATASTR", "ID_KATASTR", "KATASTR"},
    {"ORD_CINNOST", "ID_ORD_CINNOST", "ORD_CINNOST_NAZEV"},
    {"LABHODN", "ID_LABHODN", "snvl(ZKRATKA, '')||'/'||snvl(HODNOCENI, '')"},
    {"VYROBCE", "ID_VYROBCE", "VYROBCE"},
    {"UMISTENI", "ID_UMISTENI", "UMISTENI"},
    {"OZNACENI_ZAZNAMU", "ID_OZNACENI_ZAZNAMU", "OZNACENI_ZAZNAMU_NAZEV"},
    {"HODNOCENI", "ID_HODNOCENI", "HODNOCENI"},
    {"TEXT", "ID_TEXT", "TEXT"},
    {"KATEGORIE_PACIENTA", "ID_KATEGORIE_PACIENTA", "KATEGORIE_PACIENTA"},
    {"RECEPTAR", "ID_RECEPTAR", "snvl(OBLAST, '')||'/'||snvl(SKUPINA, '')||'/'||snvl(RECEPTAR, '')"},
    {"RTG_PROJEKCE", "ID_RTG_PROJEKCE", "PROJEKCE"},
    {"RTG_OBLAST", "ID_RTG_OBLAST", "OBLAST"},
    {"CIL_CESTY", "ID_CIL_CESTY", "snvl(CIL_CESTY, '')||'\\'||snvl(cast(VZDALENOST as varchar(11)), '')"},
    {"DODATEK", "ID_DODATEK", "DODATEK"},
    {"FORMA_UHRADY", "ID_FORMA_UHRADY", "snvl(FORMA_UHRADY, '')||'/'||snvl(FORMA_UHRADY_NAZEV, '')"},
    {"SABLONA_VYKONU_POLOZKA", "ID_SABLONA_VYKONU_POLOZKA", "snvl(SABLONA_VYKONU_NAZEV, '')||'/'||snvl(VARIANTA, '')"},
    {"DENNI_ZAZNAM_RECEPT", "ID_DENNI_ZAZNAM_RECEPT", "cast(PORADOVE_CISLO as varchar(11))"},
    {"SKUPINA_OBRAZOVE_DOKUMENTACE", "ID_SKUPINA", "snvl(NAZEV, '')||'/'||cast(TYP as varchar(10))"}};


}  // namespace

AnsiString TFrmMldrMain::DeliveredKeysFile() const { return settings_.ExeDir() + "Dodane_klice.txt"; }

void TFrmMldrMain::KeepDeliveredKeys() {
  // The file is one line of the mark, then one line per row: table, key and natural key
  // separated by tabs. A key holding a tab or a line break is left out (the play-in then
  // compares nothing for its row).
  TDMMeldrun* dm = MakeDataModule();
  const AnsiString path = DeliveredKeysFile();
  // The file describes the last delivery only once the main database holds it: written
  // aside in the working directory now, put in place when main has been replaced (see
  // PlaceDeliveredKeys), dropped when finishing is taken back. Read here as it stands: the
  // last delivery's.
  // The rows held for the stations of this run, each as the station was given it before
  // it changed it (the base by which the row, once it plays, tells what main changed
  // meanwhile), unless the file kept it from an earlier round the row was held in already.
  // A row held first now by a station given the last round's data: read from those data,
  // the previous harmonised backup. Any other (its station given older data, or held
  // before by a version that kept no base): a line without columns, no base, so that it
  // never takes main's row of a later round for one.
  std::map<std::pair<AnsiString, int32_t>, std::string> bases;
  AnsiString last_mark;
  {
    std::ifstream before;
    std::string line;
    if (OpenOwnRead(before, path) && std::getline(before, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      last_mark = Trim(AnsiString(line));
    }
    while (before && std::getline(before, line)) {
      if (line.rfind("=\t", 0) != 0) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t a = line.find('\t', 2);
      const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      int32_t key = 0;
      if (b == std::string::npos || !TryStrToInt(AnsiString(line.substr(a + 1, b - a - 1)), key)) continue;
      bases[{AnsiString(line.substr(2, a - 2)), key}] = line;
    }
  }
  std::vector<std::string> base_lines;
  // Per held row: whether a station given the last round's data held it first now.
  std::map<std::pair<AnsiString, int32_t>, bool> held_now;
  for (size_t i = 0; i < held_rows_.size(); ++i)
    for (const auto& [table, rows] : held_rows_[i])
      for (const auto& [key, given] : rows) {
        const std::shared_ptr<const TDeliveredKeys> delivered =
            i < station_delivered_.size() ? station_delivered_[i] : nullptr;
        bool first = false;
        if (delivered) {
          const auto h = delivered->Held.find(table);
          first = h == delivered->Held.end() || h->second.count(key) == 0;
        }
        held_now[{table, key}] = held_now[{table, key}] || first;
      }
  // "=", table, key, then items joined by \x1F: COLUMN=value, COLUMN#digest for a value a
  // line cannot hold (a blob, a memo, a text with a line break, a tab or a separator),
  // COLUMN and \x1E for a null.
  const auto row_line = [](const AnsiString& table, int32_t key, TDataSet& q) {
    std::string line = "=\t" + std::string(table) + "\t" + std::to_string(key) + "\t";
    bool first = true;
    for (TField* f : q.FieldList()) {
      const AnsiString name = AnsiUpperCase(f->FieldName());
      std::string item = std::string(name);
      if (f->IsNull()) {
        item += "\x1E";
      } else {
        const AnsiString value = f->AsString();
        const bool whole = f->DataType() == ftBlob || f->DataType() == ftMemo || f->DataType() == ftBytes ||
                           f->DataType() == ftGraphic || value.find_first_of("\t\r\n\x1E\x1F") != AnsiString::npos;
        item += whole ? "#" + std::string(HeldValueDigest(value)) : "=" + std::string(value);
      }
      line += (first ? "" : "\x1F") + item;
      first = false;
    }
    return line;
  };
  // The last round's data, restored when a row needs them: they hold every row as each
  // station given them was given it (its held rows apart, which have their bases).
  AnsiString given_database;
  bool given_tried = false, given_open = false;
  const auto open_given = [&]() {
    if (given_tried) return given_open;
    given_tried = true;
    const AnsiString backup = IncludeTrailingPathDelimiter(settings_.BkpPath()) + "Pelvar.cb0";
    if (last_mark.empty() || !FileExists(backup)) return false;
    given_database = UniqueFileName(IncludeTrailingPathDelimiter(settings_.WorkDir()) + "Predano.fdb");
    try {
      if (!dm->RestoreDatabase(given_database, backup, 0, CZ("Čtení dat předaných stanicím..."), 'L', ClientLeft(),
                               ClientTop()))
        return false;
      dm->OpenSrc(given_database, AdministratorUser, AdministratorPassword);
      // Only the data of the last finishing are what the stations were given.
      given_open = MarkOf(DescriptionOf(*dm, true)) == last_mark;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      given_open = false;
    }
    return given_open;
  };
  for (const auto& [row, first] : held_now) {
    const auto& [table, key] = row;
    if (const auto kept = bases.find(row); kept != bases.end()) {
      base_lines.push_back(kept->second);
      continue;
    }
    const AnsiString column = dm->JournalKeyColumn(table);
    std::string line = "=\t" + std::string(table) + "\t" + std::to_string(key) + "\t";
    if (first && !column.empty() && open_given()) {
      try {
        TREZQuery q(nullptr);
        q.SetDatabaseName(dm->Src()->DatabaseName());
        q.SQL()->SetText(Format("select * from %s where %s = %d", {table, column, key}));
        q.Open();
        if (!q.Eof()) line = row_line(table, key, q);
        q.Close();
        TIB_Transaction* transaction = q.IB_Transaction();
        if (transaction != nullptr && IsTransactionStarted(transaction)) transaction->Commit();
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception&) {
        // A row that cannot be read has no base: it is named column by column when it plays.
      }
    }
    base_lines.push_back(line);
  }
  if (!given_database.empty()) {
    if (dm->Src()->Connected()) dm->Src()->SetConnected(false);
    DeleteFile(given_database);
  }
  // A work file until it is in place: a finishing killed before leaves the next start a
  // record of it.
  const AnsiString aside = UniqueFileName(IncludeTrailingPathDelimiter(settings_.WorkDir()) + "Dodane_klice.txt");
  RecordLeftover(aside);
  std::ofstream out;
  if (!OpenShared(out, aside, std::ios::trunc)) {
    ForgetLeftover(aside);
    return;  // the next run then tells less, and holds what it cannot tell
  }
  delivered_keys_aside_ = aside;
  out << harmonised_mark_ << "\r\n";
  {
    // The practice and the round of the data the mark stands for: a main database older
    // than them (restored from a backup made before) is told at the next preparation.
    const TRoundLedger ledger = TRoundLedger::Parse(DescriptionOf(*dm, false));
    if (!ledger.Practice.empty())
      out << kPracticeName << '\t' << ledger.Practice << "\r\n" << kRoundName << '\t' << ledger.Round << "\r\n";
  }
  for (const std::string& line : base_lines) out << line << "\r\n";
  for (const auto& t : kDeliveredKeys) {
    const bool parent_only = &t - kDeliveredKeys >= 3;
    try {
      TREZQuery q(nullptr);
      q.SetDatabaseName(dm->Dst()->DatabaseName());
      q.SQL()->SetText(
          Format("select %s, %s from %s where %s > 0 and %s is not null", {t[1], t[2], t[0], t[1], t[2]}));
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        const AnsiString code = q.Fields(1)->AsString();
        if (code.find_first_of("\t\r\n") != AnsiString::npos) continue;
        out << t[0] << '\t' << q.Fields(0)->AsInteger() << '\t' << code << "\r\n";
      }
      q.Close();
      TIB_Transaction* transaction = q.IB_Transaction();
      if (transaction != nullptr && IsTransactionStarted(transaction)) transaction->CommitRetaining();
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // A parent table main lacks (an older schema) tells nothing; the renamed tables must be read.
      if (!parent_only) throw;
    }
  }
  // The dates and times of the rows found by them, as the same lines: what tells main's
  // change of a row's date or time from the station's.
  for (const TDatedKey& t : DatedKeys()) {
    try {
      TREZQuery q(nullptr);
      q.SetDatabaseName(dm->Dst()->DatabaseName());
      q.SQL()->SetText(Format("select %s, %s from %s where %s > 0", {t.KeyField, DatedKeyText(t), t.Table, t.KeyField}));
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        const AnsiString text = q.Fields(1)->AsString();
        if (text.find_first_of("\t\r\n") != AnsiString::npos) continue;
        out << t.Table << '\t' << q.Fields(0)->AsInteger() << '\t' << text << "\r\n";
      }
      q.Close();
      TIB_Transaction* transaction = q.IB_Transaction();
      if (transaction != nullptr && IsTransactionStarted(transaction)) transaction->CommitRetaining();
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // A table main lacks (an older schema) tells nothing.
    }
  }
  out.close();
  if (!out) DropDeliveredKeysAside();
}

void TFrmMldrMain::PlaceDeliveredKeys() {
  if (delivered_keys_aside_.empty()) return;
  const AnsiString aside = delivered_keys_aside_;
  std::ifstream in;
  if (!OpenOwnRead(in, aside)) {
    // Placed before (a start completing a finishing ended after that).
    delivered_keys_aside_.clear();
    return;
  }
  // Written in place, so that the file another OS user of the practice made serves this
  // one too; a new one is shared like the program's folder.
  const AnsiString path = DeliveredKeysFile();
  std::ofstream out;
  if (OpenShared(out, path, std::ios::trunc)) {
    out << in.rdbuf();
    out.close();
    // Half a file would name keys the stations were not given: none is better.
    if (!out) DeleteFile(path);
  }
  in.close();
  DropDeliveredKeysAside();
}

void TFrmMldrMain::DropDeliveredKeysAside() {
  if (delivered_keys_aside_.empty()) return;
  // One this user may not remove stays recorded for a start that may.
  if (!FileExists(delivered_keys_aside_) || DeleteFile(delivered_keys_aside_)) ForgetLeftover(delivered_keys_aside_);
  delivered_keys_aside_.clear();
}

void TFrmMldrMain::KeepHeldRows(int32_t index) {
  // One line per held row after the keys of main's rows: table, key, the code the
  // station was given and the station's identification, separated by tabs.
  if (static_cast<size_t>(index) >= held_rows_.size() || held_rows_[static_cast<size_t>(index)].empty()) return;
  std::ofstream out;
  if (delivered_keys_aside_.empty() || !OpenShared(out, delivered_keys_aside_, std::ios::app))
    return;  // the next run holds them as it cannot tell
  const AnsiString station = StationKey(station_idents_->Strings(index));
  for (const auto& [table, rows] : held_rows_[static_cast<size_t>(index)])
    for (const auto& [key, given] : rows)
      if (given.find_first_of("\t\r\n") == AnsiString::npos)
        out << table << '\t' << key << '\t' << given << '\t' << station << "\r\n";
}

void TFrmMldrMain::ReadDeliveredKeys() {
  from_delivery_ = false;
  delivered_keys_.reset();
  TDMMeldrun* dm = MakeDataModule();
  const AnsiString main_description = DescriptionOf(*dm, false);
  const TRoundLedger main = TRoundLedger::Parse(main_description);
  const TRoundLedger station = TRoundLedger::Parse(DescriptionOf(*dm, true));
  // Only this practice's delivery holds main's rows under main's keys.
  if (main.Practice.empty() || station.Practice != main.Practice) return;
  from_delivery_ = true;
  // The keys kept are those of the last finishing, which main's data carry: a station
  // given the data of an earlier round was given other keys.
  if (station.Round != main.Round) return;
  std::ifstream in;
  std::string line;
  if (!OpenOwnRead(in, DeliveredKeysFile()) || !std::getline(in, line)) return;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const AnsiString mark = MarkOf(main_description);
  if (mark.empty() || Trim(AnsiString(line)) != mark) return;
  auto keys = std::make_shared<TDeliveredKeys>();
  const std::string station_key = station_index_ >= 0 && station_index_ < station_idents_->Count()
                                      ? std::string(StationKey(station_idents_->Strings(station_index_)))
                                      : std::string();
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("=\t", 0) == 0) {
      // A held row as main had it when it was first held.
      const size_t a = line.find('\t', 2);
      const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      int32_t key = 0;
      if (b == std::string::npos || !TryStrToInt(AnsiString(line.substr(a + 1, b - a - 1)), key)) continue;
      auto& values = keys->Base[AnsiString(line.substr(2, a - 2))][key];
      size_t at = b + 1;
      while (at <= line.size()) {
        size_t end = line.find('\x1F', at);
        if (end == std::string::npos) end = line.size();
        const std::string item = line.substr(at, end - at);
        // Column names hold neither '=' nor '#'.
        if (!item.empty() && item.back() == '\x1E') {
          values[AnsiString(item.substr(0, item.size() - 1))] = THeldBaseValue{};
        } else if (const size_t eq = item.find_first_of("=#"); eq != std::string::npos) {
          values[AnsiString(item.substr(0, eq))] = THeldBaseValue{AnsiString(item.substr(eq + 1)), item[eq] == '#'};
        }
        at = end + 1;
      }
      continue;
    }
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    int32_t key = 0;
    if (!TryStrToInt(AnsiString(line.substr(a + 1, b - a - 1)), key)) continue;
    const size_t c = line.find('\t', b + 1);
    if (c == std::string::npos) {
      keys->Keys[AnsiString(line.substr(0, a))][key] = AnsiString(line.substr(b + 1));
    } else if (!station_key.empty() && line.substr(c + 1) == station_key) {
      // A row of this station held and delivered back under main's key, with the code
      // it was given before.
      keys->Held[AnsiString(line.substr(0, a))][key] = AnsiString(line.substr(b + 1, c - b - 1));
    }
  }
  delivered_keys_ = std::move(keys);
}

// --- The rows as the stations were given them -----------------------------------------

struct TFrmMldrMain::TGivenData {
  bool Tried = false;
  AnsiString File;  // the restored database ("" none)
  std::unique_ptr<TREZDatabase> Database;
  std::unique_ptr<TREZTransaction> Transaction;
  std::map<std::pair<AnsiString, int32_t>, std::shared_ptr<const TGivenRowValues>> Rows;

  void Drop() {
    if (Database && Database->Connected()) {
      try {
        Database->SetConnected(false);
      } catch (...) {
      }
    }
    Transaction.reset();
    Database.reset();
    if (!File.empty()) DeleteFile(File);
    File.clear();
  }
  ~TGivenData() { Drop(); }
};

void TFrmMldrMain::DropGivenData() {
  if (given_data_) given_data_->Drop();
  given_data_.reset();
}

void TFrmMldrMain::SetGivenRowReader(TGivenRows& rows) {
  if (!given_data_) given_data_ = std::make_shared<TGivenData>();
  std::weak_ptr<TGivenData> weak = given_data_;
  rows.GivenRow = [this, weak](const AnsiString& table, int32_t key) -> std::shared_ptr<const TGivenRowValues> {
    const std::shared_ptr<TGivenData> data = weak.lock();
    if (!data) return nullptr;
    if (!data->Tried) {
      // The harmonised backup among the backups holds the data of the last finishing; only
      // those whose mark main carries are what the stations were given.
      data->Tried = true;
      TDMMeldrun* dm = MakeDataModule();
      const AnsiString backup = IncludeTrailingPathDelimiter(settings_.BkpPath()) + "Pelvar.cb0";
      const AnsiString mark = MarkOf(DescriptionOf(*dm, false));
      if (mark.empty() || !FileExists(backup)) return nullptr;
      data->File = UniqueFileName(IncludeTrailingPathDelimiter(settings_.WorkDir()) + "Predano.fdb");
      try {
        if (!dm->RestoreDatabase(data->File, backup, 0, CZ("Čtení dat předaných stanicím..."), 'L', ClientLeft(),
                                 ClientTop())) {
          data->Drop();
          return nullptr;
        }
        data->Database = std::make_unique<TREZDatabase>(nullptr);
        dm->OpenOther(data->Database.get(), data->File);
        data->Transaction = std::make_unique<TREZTransaction>(nullptr);
        data->Transaction->SetIB_Connection(data->Database.get());
        TREZQuery q(nullptr);
        q.SetIB_Connection(data->Database.get());
        q.SetIB_Transaction(data->Transaction.get());
        q.SQL()->SetText("select cast(substring(RDB$DESCRIPTION from 1 for 8000) as varchar(8000)) from RDB$DATABASE");
        q.Open();
        const AnsiString given_mark = q.Eof() || q.Fields(0)->IsNull() ? AnsiString() : MarkOf(q.Fields(0)->AsString());
        q.Close();
        if (TIB_Transaction* t = q.IB_Transaction(); t != nullptr && IsTransactionStarted(t)) t->Commit();
        if (given_mark != mark) data->Drop();
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception&) {
        // Data that cannot be read tell nothing: main's edits are named column by column.
        data->Drop();
      }
    }
    if (!data->Database) return nullptr;
    const auto id = std::make_pair(AnsiUpperCase(table), key);
    if (const auto kept = data->Rows.find(id); kept != data->Rows.end()) return kept->second;
    std::shared_ptr<TGivenRowValues> row;
    const AnsiString column = MakeDataModule()->JournalKeyColumn(id.first);
    if (!column.empty()) {
      TREZQuery q(nullptr);
      try {
        q.SetIB_Connection(data->Database.get());
        q.SetIB_Transaction(data->Transaction.get());
        q.SQL()->SetText(Format("select * from %s where %s = %d", {id.first, column, key}));
        q.Open();
        if (!q.Eof()) {
          row = std::make_shared<TGivenRowValues>();
          for (TField* f : q.FieldList())
            (*row)[AnsiUpperCase(f->FieldName())] =
                f->IsNull() ? THeldBaseValue{} : THeldBaseValue{f->AsString(), false};
        }
        q.Close();
        if (TIB_Transaction* t = q.IB_Transaction(); t != nullptr && IsTransactionStarted(t)) t->Commit();
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception&) {
        row.reset();  // a table the data lack tells nothing
      }
    }
    data->Rows[id] = row;
    return row;
  };
}

}  // namespace pelvar
