// The life of a practice through the wizard, in the in-process engine, on the small practice
// of tools/practice (tests/sync/play_practice.h), every round the wizard's own with the
// stations' media made and read with the real peers (Python's zipfile, unzip, gbak):
// - round 1 with two stations (one at 200624) and another practice's station database
//   (asked about, refused, kept with what to do); round 2 from the archives delivery gave
//   back, once with no change anywhere (main's dump of tools/practice stays byte for
//   byte, nothing is saved or changed) and once with new rows and edits at both stations
//   and in main (every station change arrives, main's own edits stay, nothing twice,
//   what main refuses is logged, stays marked and is carried back with what it names, a
//   station's deletes come back named in its log); an archive handed in again and one of
//   another practice are not played; the same station data played again changes nothing;
//   main renames partner and patient codes and document numbers while both stations edit
//   those rows: every edit arrives in main's row, nothing twice. After every round: every
//   reference resolves, no generator is below its table's highest key, main keeps no
//   change mark, and every row a station marked is in main, or main holds its natural
//   key (skipped where its table only adds rows, or merged and overwritten by a later
//   row of that key), or it is named in the logs and still marked in the station
//   database as the play-in left it.
// - the same life on the real practice's data (tools/practice --real), with the
//   deliveries of round 2 rewritten as the previous version left them (an upgrade):
//   the checks of every round hold, a visit a station moves to another time plays into
//   main's row, and no person stands twice in main that did not before the round.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "life_fixture.h"
#include "refused_rows.h"
#include "rounds_fixture.h"

namespace pelvar::test {
namespace {

class MldrLifeDb : public LifeRoundsDb {
 protected:
  void Live(bool real);
};

// The life of a practice (real: on the real practice's data, with the deliveries of
// round 2 rewritten as the previous version left them, so that every later round plays
// what an upgrade finds).
void MldrLifeDb::Live(bool real) {
  // Round 1: the practice's main database, a station of the current schema and one at
  // 200624, and another practice's station database.
  const std::string foreign = dir_.File("stations/other_st.fdb");
  {
    SCOPED_TRACE("round 1");
    if (real) PlayPractice::CopyTo("main.fdb", Main(), true);
    PlayPractice::CopyTo("st.fdb", dir_.File("stations/r1_pc1.fdb"), real || PlayPractice::RealByDefault());
    PlayPractice::CopyTo("st624.fdb", dir_.File("stations/r1_pc2.fdb"), real || PlayPractice::RealByDefault());
    PackPractice("st.fdb", 1, real || PlayPractice::RealByDefault());
    PackPractice("st624.fdb", 2, real || PlayPractice::RealByDefault());
    // Another practice's station database comes as a third station.
    const CommandResult made = GeneratePractice({"--seed", "another practice", "--size", "small", "--main",
                                                 dir_.File("stations/other_main.fdb"), "--station", foreign});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    fs::create_directories(dir_.File("media3"));
    Pack(foreign, 3);
    auto sweep = Sweep({dir_.File("stations/r1_pc1.fdb"), dir_.File("stations/r1_pc2.fdb")});
    const Round round = CheckedRound(*sweep, 3);
    ASSERT_TRUE(round.finished);
    for (const EngineRun& r : round.runs) EXPECT_GT(r.saved, 0) << "PC" << r.station + 1;
  }

  // Round 2 from what delivery gave back, with no change at the stations; main renamed
  // its device: nothing is asked and nothing is written. The other practice's database
  // comes again, under a station name main never delivered to.
  {
    SCOPED_TRACE("round 2, no change");
    Exec(Main(), "update ZARIZENI set NAZEV = 'R2 přejmenované' where ID_ZARIZENI = (select min(ID_ZARIZENI) from "
                 "ZARIZENI);");
    const std::string before = PracticeDump(Main());
    auto sweep = Sweep({Unpack(1, "r2_pc1.fdb"), Unpack(2, "r2_pc2.fdb")});
    names_[3] = "PC7";
    Pack(foreign, 3, "PC7");
    const Round round = CheckedRound(*sweep, 3);
    names_.clear();
    ASSERT_TRUE(round.finished);
    ExpectNothingWritten(round);
    for (const std::string& t : round.dialogs) EXPECT_EQ(t.rfind("POZOR! Zařízení", 0), std::string::npos) << t;
    const std::string after = PracticeDump(Main());
    EXPECT_TRUE(after == before) << PracticeDumpDiff(before, after);
  }
  // The upgrade: the stations hand in what the previous version delivered.
  if (real)
    for (int n = 1; n <= 2; ++n) {
      const std::string db = Unpack(n, "older_pc" + std::to_string(n) + ".fdb");
      AsOlderVersionLeftIt(db);
      Pack(db, n);
    }

  // Round 2 again, with new rows and edits at both stations and in main.
  const std::string partner =
      "select PARTNER as V from PARTNER where PARTNER is not null and PARTNER not starting with ' ' and ID_PARTNER > 0 "
      "order by ID_PARTNER rows ";
  const std::string patient =
      "select PACIENT as V from PACIENT where PACIENT is not null and PACIENT not starting with ' ' and ID_PACIENT > 0 "
      "order by ID_PACIENT rows ";
  const std::string p1 = Q1(Main(), partner + "1"), p2 = Q1(Main(), partner + "2 to 2"), p3 = Q1(Main(), partner + "3 to 3");
  const std::string a1 = Q1(Main(), patient + "1"), a2 = Q1(Main(), patient + "2 to 2"), a3 = Q1(Main(), patient + "3 to 3");
  const auto coprology = [](const std::string& animal, const std::string& result) {
    return "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, ID_DOKLAD_POLOZKA, ST) "
           "select gen_id(GEN_KOPROLOGIE, 1), ID_PACIENT, '" + result + "', '2026-06-10', -1, 'I' from PACIENT where "
           "PACIENT = '" + animal + "';\n";
  };
  const std::string kopro_before = Q1(Main(), "select count(*) as V from KOPROLOGIE");
  // PC1's document it changed, emptying its number and date, and its item count.
  std::pair<std::string, std::string> emptied_document;
  // What main refuses to save, played again in every later round: PC1's workplace and
  // user, PC2's patient.
  const std::map<int, int> kRefusedSaves = {{0, 2}, {1, 1}};
  // The deliveries carry the refused rows, marked, with what they name.
  const auto ExpectRefusedRowsCarried = [&] {
    for (const char* code : {"REFW-1", "REFP-1"})
      EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from PACIENT where PACIENT = '") + code + "'"), "0");
    const std::string pc1 = Unpack(1, "refused_pc1.fdb"), pc2 = Unpack(2, "refused_pc2.fdb");
    EXPECT_EQ(Q1(pc1, "select ST || (ID_PRACOVISTE - " + kRefusedWorkplace + ") || (ID_ZALOZIL - " + kRefusedUser +
                          ") as V from PACIENT where PACIENT = 'REFW-1'"),
              "I00");
    EXPECT_EQ(Q1(pc1, "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + emptied_document.first),
              emptied_document.second);
    EXPECT_EQ(Q1(pc1, "select '[' || coalesce(DOKLAD, '') || ']' || ST as V from DOKLAD where ID_DOKLAD = " +
                          emptied_document.first),
              "[]U");
    EXPECT_EQ(Q1(pc2, "select count(*) as V from DENNI_ZAZNAM d join PRIPAD c on c.ID_PRIPAD = d.ID_PRIPAD where "
                      "d.DIAGNOZA_POPIS = 'REFP-DZ' and c.ID_PACIENT = d.ID_PACIENT and c.AKTIVNI = 'O' and c.ST = "
                      "'I' and d.ID_PACIENT = " + kRefusedPatient),
              "1");
  };
  {
    SCOPED_TRACE("round 2, edits");
    const std::string st1 = Unpack(1, "r3_pc1.fdb"), st2 = Unpack(2, "r3_pc2.fdb");
    Exec(st1, coprology(a1, "R2 PC1 pozitivní") +
                  "update PARTNER set PARTNER_NAZEV = 'R2 název PC1', ST = 'U' where PARTNER = '" + p1 + "';\n"
                  "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) select gen_id(GEN_PACIENT, 1), "
                  "'R2PC1', 'Alík', ID_PARTNER, 'I' from PARTNER where PARTNER = '" + p1 + "';");
    Exec(st2, coprology(a2, "R2 PC2 negativní") +
                  "update PARTNER set PARTNER_NAZEV = 'R2 název PC2', ST = 'U' where PARTNER = '" + p2 + "';\n"
                  "update PACIENT set JMENO = 'R2 Micka', ST = 'U' where PACIENT = '" + a3 + "';");
    // Main refuses some of what the stations bring: PC1's new workplace and new user,
    // named by a new patient, a document and a daily record, and a document PC1 changed,
    // emptying its number and its creation date; PC2's new patient with its default case
    // and a daily record in it. Nothing arrives that names a row main lacks; every refused
    // row is logged, stays marked and is carried in the delivery with what it names (the
    // checks of every round), and every later round plays them again.
    // PC1 moves a visit it was given to another time: a key column's edit plays into
    // main's row.
    // (Not in the first round after an upgrade: a delivery of the previous version does
    // not tell which of its rows main gave it, see the round of main's renames.)
    const std::string moved_visit =
        real ? "" : Q1(st1, "select min(ID_DENNI_ZAZNAM) as V from DENNI_ZAZNAM where ST is null and ID_DENNI_ZAZNAM > 0");
    ASSERT_EQ(moved_visit.find('<'), std::string::npos) << moved_visit;
    if (!real)
      Exec(st1, "update DENNI_ZAZNAM set CAS = '23:58:17', ST = 'U' where ID_DENNI_ZAZNAM = " + moved_visit + ";");
    AddWorkplaceAndUserMainRefuses(st1);
    emptied_document = EmptyADocument(st1, ", ZALOZENI_ZAZNAMU = null, CAS = null");
    AddPatientMainRefuses(st2);
    RefuseInMain(Main());
    // --- A station's deletes: PC1 deletes, with its journal on, a coprology result and a
    // partner's contact it had from main. They are not played: main and PC1's delivery
    // keep them, and PC1's log names them as rows that come back.
    const std::string deleted_kopro = Q1(st1, "select min(ID_KOPROLOGIE) as V from KOPROLOGIE where ST is null");
    const std::string deleted_contact =
        Q1(st1, "select min(ID_PARTNER_KONTAKT) as V from PARTNER_KONTAKT where ST is null");
    Exec(st1, "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n"
              "delete from KOPROLOGIE where ID_KOPROLOGIE = " + deleted_kopro + ";\n"
              "delete from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + deleted_contact + ";");
    // --- (end of the station's deletes)
    Pack(st1, 1);
    Pack(st2, 2);
    // Main edits a partner no station touched, and one that PC1 changed too.
    Exec(Main(), "update PARTNER set ULICE = 'R2 Hlavní 1' where PARTNER = '" + p3 + "';\n"
                 "update PARTNER set PARTNER_NAZEV = 'R2 název hlavní' where PARTNER = '" + p1 + "';");
    auto sweep = Sweep({st1, st2});
    save_errors_ = kRefusedSaves;
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    const KeptAttachments kept;  // the checks below read main and the deliveries many times
    ExpectRefusedRowsCarried();
    // Every station change arrived, once; main's own edit stayed where no station
    // changed the row.
    EXPECT_EQ(Q1(Main(), "select count(*) as V from KOPROLOGIE"), std::to_string(std::stoi(kopro_before) + 2));
    for (const char* result : {"R2 PC1 pozitivní", "R2 PC2 negativní"})
      EXPECT_EQ(Q1(Main(), std::string("select count(*) as V from KOPROLOGIE where VYSLEDEK = '") + result + "'"), "1")
          << result;
    EXPECT_EQ(Q1(Main(), "select PARTNER_NAZEV as V from PARTNER where PARTNER = '" + p1 + "'"), "R2 název PC1");
    EXPECT_EQ(Q1(Main(), "select PARTNER_NAZEV as V from PARTNER where PARTNER = '" + p2 + "'"), "R2 název PC2");
    EXPECT_EQ(Q1(Main(), "select ULICE as V from PARTNER where PARTNER = '" + p3 + "'"), "R2 Hlavní 1");
    EXPECT_EQ(Q1(Main(), "select JMENO as V from PACIENT where PACIENT = '" + a3 + "'"), "R2 Micka");
    EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT where PACIENT = 'R2PC1'"), "1");
    if (!real) {
      EXPECT_EQ(Q1(Main(), "select ID_DENNI_ZAZNAM as V from DENNI_ZAZNAM where CAS = '23:58:17'"), moved_visit);
    }
    // --- The station's deletes come back, named in its log.
    {
      const std::string pc1 = Unpack(1, "deletes_pc1.fdb");
      for (const std::string& db : {Main(), pc1}) {
        EXPECT_EQ(Q1(db, "select count(*) as V from KOPROLOGIE where ID_KOPROLOGIE = " + deleted_kopro), "1") << db;
        EXPECT_EQ(Q1(db, "select count(*) as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + deleted_contact),
                  "1")
            << db;
      }
      const std::string log = AnsiToUtf8(ReadFile(Work("ARCHIV/Import_1_PC1.txt")));
      for (const std::string& named : {"Smazáno na stanici : KOPROLOGIE, ID_KOPROLOGIE = " + deleted_kopro + ",",
                                       "Smazáno na stanici : PARTNER_KONTAKT, ID_PARTNER_KONTAKT = " + deleted_contact +
                                           ","})
        EXPECT_NE(log.find(named), std::string::npos) << named;
    }
    // --- (end of the station's deletes)
  }

  // PC1 hands in the archive it handed in before (it kept its old database), PC2 the
  // delivery of another practice: neither is played, main and the media stay.
  const std::string fresh[] = {ReadFile(Medium(1)), ReadFile(Medium(2))};
  {
    SCOPED_TRACE("an archive handed in again, and one of another practice");
    const std::string old = dir_.File("media1/stanice1.old");
    ASSERT_TRUE(fs::exists(old));
    fs::copy_file(old, Medium(1), fs::copy_options::overwrite_existing);
    const std::string foreign = Unpack(2, "r4_foreign.fdb");
    Exec(foreign, "comment on database is 'Pelvar harmonised 2026-01-02 10:00:00 00000000000000bb\r\nPraxe="
                  "00000000000000BB\r\nKolo=7\r\nStanice.504332=7';");
    Pack(foreign, 2);
    const std::string before = PracticeDump(Main());
    const Round round = PlayRound(2);
    EXPECT_EQ(round.refused, (std::set<int>{0, 1}));
    EXPECT_TRUE(round.runs.empty());
    const std::string after = PracticeDump(Main());
    EXPECT_TRUE(after == before) << PracticeDumpDiff(before, after);
    // Nothing to finish: the run ends, and the next start removes its work files.
    std::vector<std::string> dialogs;
    const TDialogResponder previous = SetDialogResponder([&dialogs](const TDialogRequest& r) {
      dialogs.push_back(AnsiToUtf8(r.Text));
      return mrOk;
    });
    {
      RoundWizard w(AnsiString(dir_.Path() + "/"));
      w.MakeDataModule();
      w.Show();
    }
    SetDialogResponder(previous);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].rfind("Průvodce odstranil soubory", 0), 0u) << dialogs[0];
  }

  // Back to the data the last round gave them: they play, and nothing changes.
  {
    SCOPED_TRACE("the last deliveries after the refusals");
    for (int n = 1; n <= 2; ++n) WriteFile(Medium(n), fresh[n - 1]);
    const std::string before = PracticeDump(Main());
    auto sweep = Sweep({Unpack(1, "r5_pc1.fdb"), Unpack(2, "r5_pc2.fdb")});
    // The rows main refused are played again, and refused again.
    save_errors_ = kRefusedSaves;
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    const KeptAttachments kept;  // the checks below read main and the deliveries many times
    ExpectNothingWritten(round);
    // A refused row may have drawn its key before main refused it: the generators may
    // stand higher, every row is as it was.
    const auto rows_of = [](const std::string& dump) {
      std::istringstream in(dump);
      std::string out;
      for (std::string line; std::getline(in, line);)
        if (line.rfind("GEN_", 0) != 0) out += line + "\n";
      return out;
    };
    const std::string after = PracticeDump(Main());
    EXPECT_TRUE(rows_of(after) == rows_of(before)) << PracticeDumpDiff(before, after);
    ExpectRefusedRowsCarried();
  }

  // ---- Main's renames (begin) ----------------------------------------------------------
  // Main renames five partner codes, five patient codes and two document numbers; both
  // stations then edit those rows, PC1 adds a patient under a renamed partner and a daily
  // record to a renamed patient, and each station changes one item of a renamed
  // document. Every edit arrives in main's row (PC2's, played last, where both edited a
  // column), nothing arrives twice, no document holds only its changed items.
  {
    SCOPED_TRACE("main's renames");
    const std::string st1 = Unpack(1, "r6_pc1.fdb"), st2 = Unpack(2, "r6_pc2.fdb");
    // The rows to rename and edit, read from PC1's data and main before anything changes.
    std::optional<KeptAttachments> reading(std::in_place);
    // PC1 moves a visit it was given to another time: a key column's edit plays into
    // main's row.
    const std::string moved_visit =
        Q1(st1, "select min(ID_DENNI_ZAZNAM) as V from DENNI_ZAZNAM where ST is null and ID_DENNI_ZAZNAM > 0");
    ASSERT_EQ(moved_visit.find('<'), std::string::npos) << moved_visit;
    const std::vector<std::string> partners = Qn(st1, "select ID_PARTNER as V from PARTNER where ST is null and "
                                                      "ID_PARTNER > 0 and PARTNER > '' order by ID_PARTNER rows 4 to 8");
    const std::vector<std::string> patients = Qn(st1, "select ID_PACIENT as V from PACIENT where ST is null and "
                                                      "ID_PACIENT > 0 and PACIENT > '' order by ID_PACIENT rows 4 to 8");
    const std::vector<std::string> documents =
        Qn(st1, "select D.ID_DOKLAD as V from DOKLAD D where D.ST is null and D.DOKLAD > '' and (select count(*) from "
                "DOKLAD_POLOZKA_FA P where P.ID_DOKLAD = D.ID_DOKLAD) >= 2 and (select count(*) from DOKLAD X where "
                "X.DOKLAD = D.DOKLAD) = 1 and D.ID_PARTNER not in (" + [&partners] {
                  // A document takes its partner's name from main's partner, which the
                  // stations edit here: its own values would not be main's.
                  std::string in;
                  for (const std::string& k : partners) in += (in.empty() ? "" : ",") + k;
                  return in;
                }() + ") order by D.ID_DOKLAD desc rows 2");
    ASSERT_EQ(partners.size(), 5u);
    ASSERT_EQ(patients.size(), 5u);
    ASSERT_EQ(documents.size(), 2u);
    std::string renames, main_partners = Q1(Main(), "select count(*) as V from PARTNER");
    const std::string main_patients = Q1(Main(), "select count(*) as V from PACIENT");
    std::vector<std::string> old_codes, items;
    for (size_t i = 0; i < partners.size(); ++i) {
      old_codes.push_back(Q1(st1, "select PARTNER as V from PARTNER where ID_PARTNER = " + partners[i]));
      renames += "update PARTNER set PARTNER = 'LR-P" + std::to_string(i + 1) + "' where ID_PARTNER = " + partners[i] +
                 ";\nupdate DOKLAD set PARTNER = 'LR-P" + std::to_string(i + 1) + "' where ID_PARTNER = " +
                 partners[i] + " and PARTNER = '" + old_codes.back() + "';\n";
    }
    for (size_t i = 0; i < patients.size(); ++i) {
      old_codes.push_back(Q1(st1, "select PACIENT as V from PACIENT where ID_PACIENT = " + patients[i]));
      renames += "update PACIENT set PACIENT = 'LR-A" + std::to_string(i + 1) + "' where ID_PACIENT = " + patients[i] +
                 ";\n";
    }
    for (size_t i = 0; i < documents.size(); ++i) {
      old_codes.push_back(Q1(st1, "select DOKLAD as V from DOKLAD where ID_DOKLAD = " + documents[i]));
      items.push_back(Q1(st1, "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + documents[i]));
      renames += "update DOKLAD set DOKLAD = 'LR-D" + std::to_string(i + 1) + "' where ID_DOKLAD = " + documents[i] +
                 ";\n";
    }
    reading.reset();
    // The stations' data as the round plays them: with main's codes (the integrity
    // sweep finds the rows by their values).
    const std::string view1 = dir_.File("stations/r6_pc1_view.fdb"), view2 = dir_.File("stations/r6_pc2_view.fdb");
    for (int n = 1; n <= 2; ++n) {
      const std::string& st = n == 1 ? st1 : st2;
      const std::string tag = "LR PC" + std::to_string(n);
      std::string edits;
      for (const std::string& k : partners)
        edits += "update PARTNER set PARTNER_NAZEV = '" + tag + " název', ST = 'U' where ID_PARTNER = " + k + ";\n";
      for (const std::string& k : patients)
        edits += "update PACIENT set JMENO = '" + tag + "', ST = 'U' where ID_PACIENT = " + k + ";\n";
      const std::string& d = documents[static_cast<size_t>(n - 1)];
      edits += "update DOKLAD_POLOZKA_FA set TEXT = '" + tag + " položka', ST = 'U' where ID_DOKLAD_POLOZKA = (select "
               "min(ID_DOKLAD_POLOZKA) from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + d + ");\nupdate DOKLAD set ST = 'U' "
               "where ID_DOKLAD = " + d + ";\n";
      if (n == 1 && real)
        edits += "update DENNI_ZAZNAM set CAS = '22:57:16', ST = 'U' where ID_DENNI_ZAZNAM = " + moved_visit + ";\n";
      if (n == 1)
        edits += "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), "
                 "'LR-N1', 'Pod přejmenovaným', " + partners[0] + ", 'I');\n"
                 "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, ID_DOKLAD, DATUM, CAS, "
                 "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) values (gen_id(GEN_DENNI_ZAZNAM, 1), " + patients[0] +
                 ", -1, -1, '2026-06-14', '08:15:00', '2026-06-14', 'LR-DZ', 'I');\n";
      Exec(st, edits);
      Pack(st, n);
      const std::string& view = n == 1 ? view1 : view2;
      fs::copy_file(st, view, fs::copy_options::overwrite_existing);
      Exec(view, renames);
    }
    Exec(Main(), renames);
    auto sweep = Sweep({view1, view2});
    save_errors_ = kRefusedSaves;
    const Round round = CheckedRound(*sweep);
    ASSERT_TRUE(round.finished);
    const KeptAttachments kept;  // the checks below read main and the deliveries many times
    for (const std::string& old : old_codes)
      EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where PARTNER = '" + old + "'") + Q1(Main(),
                "select count(*) as V from PACIENT where PACIENT = '" + old + "'") + Q1(Main(),
                "select count(*) as V from DOKLAD where DOKLAD = '" + old + "'"),
                "000") << old;
    EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER"), main_partners);
    EXPECT_EQ(Q1(Main(), "select count(*) as V from PACIENT"), std::to_string(std::stoi(main_patients) + 1));
    for (size_t i = 0; i < partners.size(); ++i)
      EXPECT_EQ(Q1(Main(), "select PARTNER || ' ' || PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " + partners[i]),
                "LR-P" + std::to_string(i + 1) + " LR PC2 název");
    for (size_t i = 0; i < patients.size(); ++i)
      EXPECT_EQ(Q1(Main(), "select PACIENT || ' ' || JMENO as V from PACIENT where ID_PACIENT = " + patients[i]),
                "LR-A" + std::to_string(i + 1) + " LR PC2");
    EXPECT_EQ(Q1(Main(), "select ID_PARTNER as V from PACIENT where PACIENT = 'LR-N1'"), partners[0]);
    EXPECT_EQ(Q1(Main(), "select ID_PACIENT as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'LR-DZ'"), patients[0]);
    if (real) {
      EXPECT_EQ(Q1(Main(), "select ID_DENNI_ZAZNAM as V from DENNI_ZAZNAM where CAS = '22:57:16'"), moved_visit);
    }
    for (size_t i = 0; i < documents.size(); ++i) {
      EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD_POLOZKA_FA where ID_DOKLAD = " + documents[i]), items[i]);
      EXPECT_EQ(Q1(Main(), "select count(*) as V from DOKLAD_POLOZKA_FA where TEXT = 'LR PC" + std::to_string(i + 1) +
                               " položka' and ID_DOKLAD = " + documents[i]),
                "1");
    }
    for (const std::string& twice : NaturalKeysTwice(Main())) ADD_FAILURE() << "main holds twice: " << twice;
    for (int n = 1; n <= 2; ++n)
      for (const std::string& twice : NaturalKeysTwice(Unpack(n, "r6_back.fdb")))
        ADD_FAILURE() << "PC" << n << "'s delivery holds twice: " << twice;
  }
  // ---- Main's renames (end) ------------------------------------------------------------
}

TEST_F(MldrLifeDb, APracticeLivesThroughRoundsEditsAndReplays) { Live(false); }

// The same life on the real practice's data, across an upgrade after round 2.
TEST_F(MldrLifeDb, ARealPracticeLivesThroughAnUpgradeRoundsEditsAndReplays) { Live(true); }

}  // namespace
}  // namespace pelvar::test
