// A main database that another program edited between rounds, through the whole wizard
// (preparation, Start, finishing with delivery) in the in-process engine on the small
// practice of tools/practice, the stations' media made and read with the real peers
// (Python's zipfile, unzip, gbak). Several cases share each round:
// - main holds two codes of partners and of patients that differ only by blanks (" LBX9"
//   stored first, then "LBX9"): the station's edit of "LBX9" and its new animal, daily
//   record, coprology result and sales receipt naming "LBX9" or "PBX9" land on that row,
//   never on the blank one; a code the station names with other blanks than either is
//   the partner the station was given under it, by its key, and where no partner was
//   given under it the row is held with the reason, never guessed;
// - main emptied a patient's code (NULL), a partner's and a document's number (blanks, NULL)
//   that the station then edits: the edit plays into main's row, which keeps main's code,
//   and no second row comes in; a document the station renumbered too is held; the
//   station's new rows of every kind that name that partner or patient by code land under
//   main's row;
// - the station cleared a partner's, a patient's, a case's and a variant's workplace and
//   a patient's modifier (NULL): the NULL arrives;
// - the station corrected a coprology result's creation day: it stays one result;
// - main refuses a new patient's default case: the delivery holds the patient once, and
//   the station's later edit of it arrives without a word of a copy;
// - a time main corrected to the tenth of a millisecond stays as main wrote it;
// - main renamed a partner, a store, a price list, a variant and a case, one of each a round
//   earlier (the rows naming it still write the old code, main's own rows too) and one of
//   each since the delivery: a station's edit of a row main gave it that still names the
//   parent as it was given, and its new rows naming the code the parent was given under,
//   find that parent by its key (a visit stays in its case), never refused nor moved; a
//   visit whose case main deleted goes into the default case, named;
// - the station emptied the code of a partner and of a patient main gave it (NULL, '',
//   blanks) and the name of a service template, and edited their rows (documents, their
//   items and visits among them; and a partner's and a patient's code '' on both sides
//   with their document and visit): each row stays
//   under the parent it was given under, none loses its parent, is held against or lands
//   in a row of main's own code-less partner or nameless template;
// - main restored from its backup of before the last round, the stations handing in
//   their newer deliveries: the run stops before any change with a Czech box that says
//   what happened and what to do, and a non-zero outcome: at preparation, by the round
//   the delivered-keys file names; where that file names none (an older version's), at
//   Start, by the round of the station's data; the box names only the way back that works
//   (main's newest backup, not the kept copies of what the stations were given), and main
//   restored from that backup plays the next round with the lost round's work in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rounds_fixture.h"

namespace pelvar::test {
namespace {

class MldrMainEditsDb : public MldrRoundsDb {
 protected:
  std::string Log(int n) const {
    return AnsiToUtf8(ReadFile(Work("ARCHIV/Import_" + std::to_string(n) + "_PC" + std::to_string(n) + ".txt")));
  }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  std::string M(const std::string& sql) { return Q1(Main(), sql); }

  // A table of cases played in two rounds of one station: each row's fixture in main before
  // the first, main's edit and the station's edit of what it was given before the second;
  // then each row's checks on main (and what the log must name). {0}..{9} in each text:
  // keys of the row's own, from base on.
  struct Check {
    std::string sql;       // empty: the log names expected (a refused row)
    std::string expected;
  };
  // A check whose expected text the list of the rows that can never arrive holds.
  static constexpr const char* kUnplayable = "#unplayable";
  // A check whose expected text the log does not hold.
  static constexpr const char* kNotInLog = "#not in the log";
  struct Row {
    std::string name;
    std::string fixture, main_edit, station_edit;
    std::vector<Check> checks;
  };
  // again: a third round follows, the station handing back what it was given, and the
  // checks on main hold after it too (a refused row does not arrive a round later).
  void PlayRows(const std::vector<Row>& rows, int base, bool again = false) {
    PlayPractice::CopyTo("st.fdb", dir_.File("stations/first.fdb"));
    const auto fill = [base](std::string text, size_t r) {
      for (int i = 0; i < 10; ++i) {
        const std::string from = "{" + std::to_string(i) + "}", to = std::to_string(base + r * 10 + i);
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
      }
      return text;
    };
    std::string fixture, main_script, station_script;
    for (size_t r = 0; r < rows.size(); ++r) {
      fixture += fill(rows[r].fixture, r);
      main_script += fill(rows[r].main_edit, r);
      station_script += fill(rows[r].station_edit, r);
    }
    Exec(Main(), fixture);
    Pack(dir_.File("stations/first.fdb"), 1);
    const Round first = PlayRound(1);
    ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
    const std::string given = Unpack(1, "given.fdb");
    Exec(Main(), main_script);
    Exec(given, station_script);
    Pack(given, 1);
    const Round second = PlayRound(1);
    ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
    // The station's log and the error list (the memory-table import's refusals).
    const std::string log = Log(1) + second.logs[0];
    const std::string list = Work("ARCHIV/Nesehratelne_1_PC1.txt");
    const std::string unplayable = std::filesystem::exists(list) ? AnsiToUtf8(ReadFile(list)) : std::string();
    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE(rows[r].name);
      for (const Check& c : rows[r].checks) {
        if (c.sql.empty()) {
          EXPECT_TRUE(Has(log, fill(c.expected, r))) << fill(c.expected, r) << "\n" << log;
          continue;
        }
        if (c.sql == kUnplayable) {
          EXPECT_TRUE(Has(unplayable, fill(c.expected, r))) << fill(c.expected, r) << "\n" << unplayable;
          continue;
        }
        if (c.sql == kNotInLog) {
          EXPECT_FALSE(Has(log, fill(c.expected, r))) << fill(c.expected, r) << "\n" << log;
          continue;
        }
        EXPECT_EQ(M("select cast((" + fill(c.sql, r) + ") as varchar(200)) as V from RDB$DATABASE"),
                  fill(c.expected, r))
            << fill(c.sql, r) << "\n" << log;
      }
    }
    if (!again) return;
    Pack(Unpack(1, "again.fdb"), 1);
    const Round third = PlayRound(1);
    ASSERT_TRUE(third.finished) << ::testing::PrintToString(third.dialogs);
    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE(rows[r].name + ", a round later");
      for (const Check& c : rows[r].checks) {
        if (c.sql.empty() || c.sql == kUnplayable || c.sql == kNotInLog) continue;
        EXPECT_EQ(M("select cast((" + fill(c.sql, r) + ") as varchar(200)) as V from RDB$DATABASE"),
                  fill(c.expected, r))
            << fill(c.sql, r) << "\n" << Log(1);
      }
    }
  }

  // A round that is to stop at the first station's Start: preparation, then Start;
  // the boxes shown and the outcome.
  struct Stopped {
    std::vector<std::string> dialogs;
    int outcome = -1;
    bool prepared = false;  // preparation let the run go on
    bool played = false;    // the station's results page came up
  };
  Stopped StartStopped(int stations) {
    Stopped stopped;
    const TDialogResponder previous = SetDialogResponder([&stopped](const TDialogRequest& r) {
      stopped.dialogs.push_back(AnsiToUtf8(r.Text));
      return r.DefaultResult != mrNone ? r.DefaultResult : mrOk;
    });
    wizard_ = std::make_unique<RoundWizard>(AnsiString(dir_.Path() + "/"));
    RoundWizard& w = *wizard_;
    [&] {
      w.MakeDataModule();
      w.Show();
      std::string grid;
      for (int n = 1; n <= stations; ++n) grid += (n > 1 ? ";" : "") + StationName(n) + "|" + Medium(n);
      w.FillStationGrid(grid);
      for (TCheckBoxModel* box : {&w.CB_Zaklad, &w.CB_ExPartner, &w.CB_ExPacient, &w.CB_Karty, &w.CB_Doklady,
                                  &w.CB_Ciselniky, &w.CB_OrgStruktura})
        if (!box->Checked) w.ClickCheckBox(*box);
      w.CB_VerifyZaloha.Checked = false;
      w.TimerTimer();
      ASSERT_TRUE(w.Btn_Next.Enabled);
      w.Btn_NextClick();
      stopped.prepared = w.PageIndex() == 1;
      if (!stopped.prepared) {
        // Nothing goes on: neither Start nor finishing.
        w.Btn_NextClick();
        w.Btn_StartClick();
        w.Btn_FinallyClick();
        return;
      }
      w.TimerTimer();
      w.Btn_NextClick();
      ASSERT_EQ(w.PageIndex(), 2);
      w.Btn_StartClick();
      stopped.played = w.PageIndex() == 3;
      // Nothing goes on: neither the next station nor finishing.
      w.Btn_NextClick();
      w.Btn_StartClick();
      w.Btn_FinallyClick();
    }();
    SetDialogResponder(previous);
    stopped.outcome = w.RunOutcome();
    wizard_.reset();
    return stopped;
  }
};

TEST_F(MldrMainEditsDb, AMainEditedByAnotherProgramBetweenRoundsTakesEachStationEditInItsOwnRow) {
  // Before the first round, main's other program writes two partners and two animals
  // whose codes differ only by a blank before them, the blank ones first.
  Exec(Main(), "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, OBEC) values (990001, ' LBX9', "
               "'Mezerový partner', 'Mezerov');\n"
               "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, OBEC) values (990002, 'LBX9', "
               "'Pravý partner', 'Pravov');\n"
               "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO, DRUH) values (990001, 990001, ' PBX9', "
               "'Mezerový', 'pes');\n"
               "insert into PACIENT (ID_PACIENT, ID_PARTNER, PACIENT, JMENO, DRUH) values (990002, 990002, 'PBX9', "
               "'Pravý', 'pes');\n"
               "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU) values (990001, "
               "990001, 'Nezařazené návštěvy', 'O', '2026-06-01');\n"
               "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU) values (990002, "
               "990002, 'Nezařazené návštěvy', 'O', '2026-06-01');");
  // The station's new animal whose default case main refuses.
  const std::string st = dir_.File("stations/first.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  const std::string owner = Q1(st, "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0 and PARTNER > ''");
  Exec(st, "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), "
           "'BEZP-1', 'Bez případu', " + owner + ", 'I');\n"
           "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU, ST) select "
           "gen_id(GEN_PRIPAD, 1), ID_PACIENT, 'Nezařazené návštěvy', 'O', '2026-06-14', 'I' from PACIENT where "
           "PACIENT = 'BEZP-1';");
  Pack(st, 1);
  const CommandResult trigger = RunIsql(
      "set term ^ ;\ncreate trigger T_BEZ_PRIPADU for PRIPAD before insert as begin if (exists (select 1 from "
      "PACIENT where ID_PACIENT = new.ID_PACIENT and PACIENT = 'BEZP-1')) then new.ID_PRIPAD = null; end^\n"
      "set term ; ^\ncommit;\n",
      Main());
  ASSERT_EQ(trigger.exit_code, 0) << trigger.output;
  // Parents main renames, each with a row of main's that names it and that the station will
  // edit (a text column only): one of each kind renamed before the first round, one after
  // it. Of the rows the other cases leave alone (not the lowest or highest partner, patient,
  // variant, document or record).
  struct RenamedParent {
    const char* parent;      // its table (key ID_ + table); code column: code
    const char* code;
    const char* child;       // the table of the row naming it (key child_key)
    const char* child_key;
    const char* ref;         // the row's reference to it, and the column of its code
    const char* text;
    const char* edit;        // the text column the station edits
    bool earlier;            // renamed before the first round
    bool swap = false;       // (since the delivery) swapped codes with another row of its table
    std::string parent_key, child_row, other_key;
  };
  std::vector<RenamedParent> renamed = {
      {"PARTNER", "PARTNER", "DOKLAD", "ID_DOKLAD", "ID_PARTNER", "PARTNER", "DODATEK", true},
      {"PARTNER", "PARTNER", "DOKLAD", "ID_DOKLAD", "ID_PARTNER", "PARTNER", "DODATEK", false},
      {"SKLAD", "SKLAD", "DOKLAD", "ID_DOKLAD", "ID_SKLAD", "SKLAD", "DODATEK", true},
      {"SKLAD", "SKLAD", "DOKLAD", "ID_DOKLAD", "ID_SKLAD", "SKLAD", "DODATEK", false},
      {"CENIK", "CENIK", "DOKLAD", "ID_DOKLAD", "ID_CENIK", "CENIK", "DODATEK", true},
      {"CENIK", "CENIK", "DOKLAD", "ID_DOKLAD", "ID_CENIK", "CENIK", "DODATEK", false},
      {"VARIANTA", "VARIANTA", "DOKLAD_POLOZKA_FA", "ID_DOKLAD_POLOZKA", "ID_VARIANTA", "VARIANTA", "VYROBNI_CISLO", true},
      {"VARIANTA", "VARIANTA", "DOKLAD_POLOZKA_FA", "ID_DOKLAD_POLOZKA", "ID_VARIANTA", "VARIANTA", "VYROBNI_CISLO", false},
      {"PRIPAD", "PRIPAD", "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", "ID_PRIPAD", "PRIPAD", "DIAGNOZA_POPIS", true},
      {"PRIPAD", "PRIPAD", "DENNI_ZAZNAM", "ID_DENNI_ZAZNAM", "ID_PRIPAD", "PRIPAD", "DIAGNOZA_POPIS", false},
      {"MERNA_JEDNOTKA", "MERNA_JEDNOTKA", "VARIANTA", "ID_VARIANTA", "ID_MERNA_JEDNOTKA_SK", "MERNA_JEDNOTKA_SK",
       "VARIANTA_NAZEV", true},
      {"MERNA_JEDNOTKA", "MERNA_JEDNOTKA", "VARIANTA", "ID_VARIANTA", "ID_MERNA_JEDNOTKA_SK", "MERNA_JEDNOTKA_SK",
       "VARIANTA_NAZEV", false},
      {"MERNA_JEDNOTKA", "MERNA_JEDNOTKA", "VARIANTA", "ID_VARIANTA", "ID_MERNA_JEDNOTKA_SK", "MERNA_JEDNOTKA_SK",
       "VARIANTA_NAZEV", false, true},
  };
  {
    // Rows of the kinds the other cases pick from, left to them.
    const std::string others =
        " and x.ID_DOKLAD > (select max(ID_DOKLAD) from (select first 6 ID_DOKLAD from DOKLAD where ID_DOKLAD > 0 "
        "order by ID_DOKLAD))";
    std::set<std::string> parents_taken, children_taken;
    for (RenamedParent& r : renamed) {
      const std::string child(r.child), ref(r.ref), text(r.text), parent(r.parent), code(r.code);
      // (A row the station's own data leave unmarked: the first round plays none of it.)
      std::string where = " where x.ST is null and x." + ref + " > 0 and x." + text + " > '' and x." +
                          std::string(r.child_key) + " < 990000";
      if (child == "DOKLAD") where += others;
      if (child == "DOKLAD_POLOZKA_FA")
        where += " and x.ID_DOKLAD > (select max(ID_DOKLAD) from (select first 6 ID_DOKLAD from DOKLAD where "
                 "ID_DOKLAD > 0 order by ID_DOKLAD)) and x.ID_VARIANTA < (select max(ID_VARIANTA) from VARIANTA)";
      if (child == "DENNI_ZAZNAM")
        where += " and x.ID_PACIENT > (select min(ID_PACIENT) from PACIENT where ID_PACIENT > 0) and x.ID_PACIENT < "
                 "(select max(ID_PACIENT) from PACIENT) and x.ID_DENNI_ZAZNAM < (select max(ID_DENNI_ZAZNAM) from "
                 "DENNI_ZAZNAM)";
      if (parent == "PARTNER")
        where += " and x.ID_PARTNER > (select min(ID_PARTNER) from PARTNER where ID_PARTNER > 0) and x.ID_PARTNER < "
                 "(select max(ID_PARTNER) from PARTNER where ID_PARTNER < 990000)";
      // No row the station's own data mark names it (the first round would hold or merge it
      // by a code main renamed); the stores and price lists are too few to choose from.
      // (Units are few too: only the one renamed before the first round is so chosen.)
      if (parent != "SKLAD" && parent != "CENIK" && (parent != "MERNA_JEDNOTKA" || r.earlier))
        where += " and not exists (select 1 from " + child + " c where c." + ref + " = x." + ref +
                 " and c.ST is not null)";
      if (parent == "PARTNER")
        where += " and not exists (select 1 from PACIENT c where c.ID_PARTNER = x.ID_PARTNER and c.ST is not null)";
      // Its code is the parent's own and names no other row.
      where += " and exists (select 1 from " + parent + " y where y.ID_" + parent + " = x." + ref + " and y." + code +
               " = x." + text + ") and (select count(*) from " + parent + " z where z." + code + " = x." + text +
               ") = 1";
      for (const std::string& k : parents_taken)
        if (k.rfind(parent + ":", 0) == 0) where += " and x." + ref + " <> " + k.substr(k.find(':') + 1);
      for (const std::string& k : children_taken)
        if (k.rfind(child + ":", 0) == 0) where += " and x." + std::string(r.child_key) + " <> " + k.substr(k.find(':') + 1);
      // A row of a table whose own code main renames is not edited for its parent's sake.
      for (const std::string& k : parents_taken)
        if (k.rfind(child + ":", 0) == 0) where += " and x." + std::string(r.child_key) + " <> " + k.substr(k.find(':') + 1);
      if (child == "VARIANTA")
        where += " and x.ID_VARIANTA < (select max(ID_VARIANTA) from VARIANTA) and not exists (select 1 from "
                 "DOKLAD_POLOZKA_FA i where i.ID_VARIANTA = x.ID_VARIANTA and i.ST is not null)";
      const std::string row = Q1(st, "select max(x." + std::string(r.child_key) + ") as V from " + child + " x" + where);
      ASSERT_FALSE(row.empty() || row == "<null>") << parent << " in " << child;
      r.child_row = row;
      r.parent_key = Q1(Main(), "select " + ref + " as V from " + child + " where " + std::string(r.child_key) + " = " + row);
      parents_taken.insert(parent + ":" + r.parent_key);
      children_taken.insert(child + ":" + row);
      if (r.swap) {
        // The row it swaps codes with: of a code of its own that no row the station marks names.
        std::string other = "select min(y.ID_" + parent + ") as V from " + parent + " y where y." + code +
                            " > '' and (select count(*) from " + parent + " z where z." + code + " = y." + code +
                            ") = 1";
        for (const std::string& k : parents_taken)
          if (k.rfind(parent + ":", 0) == 0) other += " and y.ID_" + parent + " <> " + k.substr(k.find(':') + 1);
        r.other_key = Q1(st, other);
        ASSERT_FALSE(r.other_key.empty() || r.other_key == "<null>") << parent << " to swap with";
        parents_taken.insert(parent + ":" + r.other_key);
      }
    }
  }
  const auto rename_script = [&](bool earlier) {
    std::string script;
    for (const RenamedParent& r : renamed)
      if (r.swap) {
        if (earlier) continue;
        const auto code_of = [&](const std::string& key) {
          return M(std::string("select ") + r.code + " as V from " + r.parent + " where ID_" + r.parent + " = " + key);
        };
        const std::string mine = code_of(r.parent_key), other = code_of(r.other_key);
        const std::string set = std::string("update ") + r.parent + " set " + r.code + " = '";
        const std::string where = std::string("' where ID_") + r.parent + " = ";
        script += set + "SWAP" + where + r.parent_key + ";\n" + set + mine + where + r.other_key + ";\n" + set + other +
                  where + r.parent_key + ";\n";
      } else if (r.earlier == earlier)
        script += std::string("update ") + r.parent + " set " + r.code + " = 'H" + (earlier ? "E" : "N") + "' || ID_" +
                  r.parent + " where ID_" + r.parent + " = " + r.parent_key + ";\n";
    return script;
  };
  Exec(Main(), rename_script(true));
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  ASSERT_EQ(M("select count(*) as V from PACIENT where PACIENT = 'BEZP-1'"), "1") << first.logs[0];
  // The delivery holds the animal once: main's row, marked so that its case comes later.
  const std::string given = Unpack(1, "given.fdb");
  EXPECT_EQ(Q1(given, "select count(*) as V from PACIENT where PACIENT = 'BEZP-1'"), "1");
  EXPECT_EQ(Q1(given, "select count(*) as V from PACIENT where PACIENT = 'BEZP-1' and ST is not null"), "1");
  const std::string bezp = M("select ID_PACIENT as V from PACIENT where PACIENT = 'BEZP-1'");
  EXPECT_EQ(Q1(given, "select ID_PACIENT as V from PACIENT where PACIENT = 'BEZP-1'"), bezp);
  for (const std::string& d : DanglingCarriedRefs(given)) ADD_FAILURE() << "delivery: " << d;

  // The rows the cases are played on, as the station was given them.
  const auto pick = [&](const std::string& sql) {
    const std::string v = Q1(given, sql);
    EXPECT_FALSE(v.empty()) << sql;
    return v;
  };
  const std::string unique = " and (select count(*) from PACIENT y where y.PACIENT = x.PACIENT) = 1";
  const std::string emptied_patient =
      pick("select min(ID_PACIENT) as V from PACIENT x where ST is null and ID_PACIENT > 0 and ID_PACIENT < 990000 "
           "and PACIENT > ''" + unique);
  const std::string emptied_partner =
      pick("select min(ID_PARTNER) as V from PARTNER x where ST is null and ID_PARTNER > 0 and ID_PARTNER < 990000 "
           "and PARTNER > '' and (select count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1");
  const std::string workplace = pick("select min(ID_PRACOVISTE) as V from PRACOVISTE where ID_PRACOVISTE > 0");
  const std::string cleared_partner =
      pick("select max(ID_PARTNER) as V from PARTNER x where ST is null and ID_PARTNER < 990000 and PARTNER > '' and "
           "(select count(*) from PARTNER y where y.PARTNER = x.PARTNER) = 1");
  const std::string cleared_patient =
      pick("select max(ID_PACIENT) as V from PACIENT x where ST is null and ID_PACIENT < 990000 and PACIENT > ''" +
           unique);
  const std::string cleared_case = pick("select max(ID_PRIPAD) as V from PRIPAD where ST is null and ID_PRIPAD < "
                                        "990000 and ID_PACIENT = " + cleared_patient);
  std::string renamed_units = "-1", unit_children = "-1";
  for (const RenamedParent& r : renamed)
    if (std::string(r.parent) == "MERNA_JEDNOTKA") {
      renamed_units += ", " + r.parent_key + (r.swap ? ", " + r.other_key : "");
      unit_children += ", " + r.child_row;
    }
  const std::string cleared_variant =
      pick("select max(ID_VARIANTA) as V from VARIANTA x where ST is null and VARIANTA > '' and (select count(*) from "
           "VARIANTA y where y.VARIANTA = x.VARIANTA) = 1 and ID_VARIANTA not in (" + unit_children + ")");
  // A unit whose code main empties (not one of the variant the station edits).
  const std::string emptied_unit =
      pick("select min(ID_MERNA_JEDNOTKA) as V from MERNA_JEDNOTKA x where ID_MERNA_JEDNOTKA not in (" + renamed_units +
           ") and MERNA_JEDNOTKA > '' and (select count(*) "
           "from MERNA_JEDNOTKA y where y.MERNA_JEDNOTKA = x.MERNA_JEDNOTKA) = 1 and not exists (select 1 from VARIANTA "
           "v where v.ID_VARIANTA = " + cleared_variant + " and x.ID_MERNA_JEDNOTKA in (coalesce(v.ID_MERNA_JEDNOTKA_SK, "
           "-1), coalesce(v.ID_MERNA_JEDNOTKA_VY, -1)))");
  const std::string corrected = pick("select max(ID_KOPROLOGIE) as V from KOPROLOGIE where ST is null and "
                                     "ID_KOPROLOGIE < 990000 and ZALOZENI_ZAZNAMU is not null");
  const std::string timed = pick("select max(ID_DENNI_ZAZNAM) as V from DENNI_ZAZNAM where ST is null and CAS is "
                                 "not null");
  // Documents whose numbers main empties (NULL, blanks; the third the station renumbers).
  // (Of another partner than the one whose code main empties: a document names its partner
  // by code.)
  const std::string documents = "select ID_DOKLAD as V from DOKLAD x where ST is null and ID_DOKLAD > 0 and DOKLAD > "
                                "'' and (select count(*) from DOKLAD y where y.DOKLAD = x.DOKLAD) = 1 and "
                                "coalesce(x.ID_PARTNER, -1) <> " + emptied_partner + " order by ID_DOKLAD rows ";
  const std::string null_number = pick(documents + "1 to 1"), blank_number = pick(documents + "2 to 2"),
                    renumbered = pick(documents + "3 to 3");
  // A document whose number main empties and the station leaves alone: its new rows name it.
  const std::string emptied_document = pick(documents + "4 to 4");
  // A request of another patient whose code main empties (to blanks): a new daily record
  // names the request.
  const std::string request =
      pick("select min(z.ID_ZADANKA) as V from ZADANKA z join PACIENT x on x.ID_PACIENT = z.ID_PACIENT where "
           "z.ST is null and z.ZADANKA > '' and x.PACIENT > '' and x.ID_PACIENT not in (" + emptied_patient + ", " +
           cleared_patient + ")" + unique);
  const std::string blanked_patient = Q1(given, "select ID_PACIENT as V from ZADANKA where ID_ZADANKA = " + request);
  // Rows given without a code (an earlier round took a station's blanks): a patient the
  // station moves to another owner, a partner it moves to another workplace, a variant
  // whose unit it changes.
  const std::string blank_patient =
      pick("select max(ID_PACIENT) as V from PACIENT x where ST is null and ID_PACIENT > 0 and ID_PACIENT < 990000 and "
           "PACIENT > '' and ID_PACIENT not in (" + emptied_patient + ", " + cleared_patient + ", " + blanked_patient +
           ") and ID_PARTNER <> " + cleared_partner + unique);
  const std::string blank_partner =
      pick("select min(ID_PARTNER) as V from PARTNER x where ST is null and ID_PARTNER > 0 and ID_PARTNER < 990000 and "
           "PARTNER > '' and ID_PARTNER not in (" + emptied_partner + ", " + cleared_partner + ") and not exists "
           "(select 1 from PACIENT p where p.ID_PARTNER = x.ID_PARTNER and p.ID_PACIENT in (" + blank_patient + ", " +
           emptied_patient + ", " + blanked_patient + ", " + cleared_patient + "))");
  const std::string blank_variant =
      pick("select min(ID_VARIANTA) as V from VARIANTA x where ST is null and VARIANTA > '' and ID_MERNA_JEDNOTKA_SK "
           "is not null and ID_VARIANTA not in (" + unit_children + ", " + cleared_variant + ")");
  const std::string other_unit =
      blank_variant.empty() ? std::string()
                            : pick("select min(ID_MERNA_JEDNOTKA) as V from MERNA_JEDNOTKA where ID_MERNA_JEDNOTKA <> "
                                   "(select ID_MERNA_JEDNOTKA_SK from VARIANTA where ID_VARIANTA = " + blank_variant +
                                   ")");
  for (const std::string* v : {&blank_patient, &blank_partner, &blank_variant, &other_unit}) ASSERT_FALSE(v->empty());
  const std::string blank_owner = Q1(given, "select ID_PARTNER as V from PACIENT where ID_PACIENT = " + blank_patient);
  for (const std::string& db : {Main(), given})
    Exec(db, "execute procedure SET_ZURNAL_TRIGGERS(0);\ncommit;\n"
             "update PACIENT set PACIENT = ' ' where ID_PACIENT = " + blank_patient + ";\n"
             "update PARTNER set PARTNER = '', ID_PRACOVISTE = null where ID_PARTNER = " + blank_partner + ";\n"
             "update VARIANTA set VARIANTA = null where ID_VARIANTA = " + blank_variant + ";\n"
             "commit;\nexecute procedure SET_ZURNAL_TRIGGERS(1);");
  for (const std::string* v : {&emptied_patient, &emptied_partner, &workplace, &cleared_partner, &cleared_patient,
                                &cleared_case, &cleared_variant, &emptied_unit, &corrected, &timed, &null_number,
                                &blank_number, &renumbered, &emptied_document, &request, &blanked_patient})
    ASSERT_FALSE(v->empty());
  // A visit, alone in its case, whose case main deletes (not a case of the renamed ones).
  const std::string gone_visit = pick(
      "select max(x.ID_DENNI_ZAZNAM) as V from DENNI_ZAZNAM x join PRIPAD c on c.ID_PRIPAD = x.ID_PRIPAD where x.ST is "
      "null and c.AKTIVNI <> 'O' and c.PRIPAD > '' and x.ID_PRIPAD not in (" + renamed[8].parent_key + ", " +
      renamed[9].parent_key + ") and x.ID_DENNI_ZAZNAM < " + timed + " and x.ID_PACIENT not in (" + emptied_patient +
      ", " + cleared_patient + ", " + blanked_patient + ") and (select count(*) from DENNI_ZAZNAM y where y.ID_PRIPAD "
      "= x.ID_PRIPAD) = 1");
  ASSERT_FALSE(gone_visit.empty());
  const std::string gone_case = Q1(given, "select ID_PRIPAD as V from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = " + gone_visit);
  const std::string gone_name = Q1(given, "select PRIPAD as V from PRIPAD where ID_PRIPAD = " + gone_case);
  const std::string main_before = dir_.File("stations/main_before_round_2.fdb");
  fs::copy_file(Main(), main_before);

  // Main's other program: a code emptied, one set to blanks, the references given back for
  // the station to clear, a time corrected to a tenth of a millisecond; main takes the
  // default case again.
  Exec(Main(), "update PACIENT set PACIENT = null where ID_PACIENT = " + emptied_patient + ";\n"
               "update PARTNER set PARTNER = '   ' where ID_PARTNER = " + emptied_partner + ";\n"
               "update MERNA_JEDNOTKA set MERNA_JEDNOTKA = null where ID_MERNA_JEDNOTKA = " + emptied_unit + ";\n"
               "update PACIENT set PACIENT = '  ' where ID_PACIENT = " + blanked_patient + ";\n"
               "update DENNI_ZAZNAM set CAS = '10:20:30.1234' where ID_DENNI_ZAZNAM = " + timed + ";\n"
               "update DOKLAD set DOKLAD = null where ID_DOKLAD in (" + null_number + ", " + renumbered + ", " +
                   emptied_document + ");\n"
               "update DOKLAD set DOKLAD = '   ' where ID_DOKLAD = " + blank_number + ";\n"
               "drop trigger T_BEZ_PRIPADU;");
  Exec(Main(), rename_script(false) + "delete from PRIPAD where ID_PRIPAD = " + gone_case + ";\n");
  // The station, on the data it was given: edits and new rows naming "LBX9" and "PBX9";
  // edits of the rows whose codes main emptied; references cleared; a creation day
  // corrected; its animal without a case edited; a partner named with blanks main's
  // codes do not have ("LBX9 "): the given one by its key, held where none was given.
  const std::string prodejka = Q1(given, "select max(ID_PRODEJKA) as V from PRODEJKA");
  Exec(given,
       "update PARTNER set ID_PRACOVISTE = " + workplace + " where ID_PARTNER = " + cleared_partner + ";\n"
       "update PACIENT set ID_PRACOVISTE = " + workplace + " where ID_PACIENT = " + cleared_patient + ";\n"
       "update PRIPAD set ID_PRACOVISTE = " + workplace + " where ID_PRIPAD = " + cleared_case + ";\n"
       "update VARIANTA set ID_PRACOVISTE = " + workplace + " where ID_VARIANTA = " + cleared_variant + ";");
  Exec(Main(),
       "update PARTNER set ID_PRACOVISTE = " + workplace + " where ID_PARTNER = " + cleared_partner + ";\n"
       "update PACIENT set ID_PRACOVISTE = " + workplace + " where ID_PACIENT = " + cleared_patient + ";\n"
       "update PRIPAD set ID_PRACOVISTE = " + workplace + " where ID_PRIPAD = " + cleared_case + ";\n"
       "update VARIANTA set ID_PRACOVISTE = " + workplace + " where ID_VARIANTA = " + cleared_variant + ";");
  Exec(given,
       "update PARTNER set PARTNER_NAZEV = 'Pravý ze stanice', ST = 'U' where ID_PARTNER = 990002;\n"
       "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), 'NBX9', "
       "'Nový u pravého', 990002, 'I');\n"
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, PRIPAD, ID_DOKLAD, DATUM, CAS, "
       "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) values (gen_id(GEN_DENNI_ZAZNAM, 1), 990002, 990002, 'Nezařazené "
       "návštěvy', -1, '2026-06-14', '12:34:56', '2026-06-14', 'LBX9-DZ', 'I');\n"
       "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, ID_DOKLAD_POLOZKA, VYSLEDEK, ZALOZENI_ZAZNAMU, ST) values "
       "(gen_id(GEN_KOPROLOGIE, 1), 990002, -1, 'LBX9-KOPRO', '2026-06-14', 'I');\n"
       "insert into PRODEJKA (ID_PRODEJKA, PRODEJKA, ID_PARTNER, PARTNER, ZALOZENI_ZAZNAMU, ST) values "
       "(gen_id(GEN_PRODEJKA, 1), 'LBX9-P1', 990002, 'LBX9', '2026-06-14', 'I');\n"
       "insert into PRODEJKA (ID_PRODEJKA, PRODEJKA, ID_PARTNER, PARTNER, ZALOZENI_ZAZNAMU, ST) values "
       "(gen_id(GEN_PRODEJKA, 1), 'LBX9-P2', 990002, 'LBX9 ', '2026-06-14', 'I');\n"
       "insert into PRODEJKA (ID_PRODEJKA, PRODEJKA, ID_PARTNER, PARTNER, ZALOZENI_ZAZNAMU, ST) values "
       "(gen_id(GEN_PRODEJKA, 1), 'LBX9-P3', -1, 'LBX9 ', '2026-06-14', 'I');\n"
       "update PACIENT set JMENO = 'Bez kódu k jinému majiteli', ID_PARTNER = " + cleared_partner +
           ", ST = 'U' where ID_PACIENT = " + blank_patient + ";\n"
       "update PARTNER set PARTNER_NAZEV = 'Bez kódu na pracoviště', ID_PRACOVISTE = " + workplace +
           ", ST = 'U' where ID_PARTNER = " + blank_partner + ";\n"
       "update VARIANTA set VARIANTA_NAZEV = 'Bez kódu s jinou jednotkou', ID_MERNA_JEDNOTKA_SK = " + other_unit +
           ", ST = 'U' where ID_VARIANTA = " + blank_variant + ";\n"
       "update PACIENT set JMENO = 'Prázdný kód ze stanice', ST = 'U' where ID_PACIENT = " + emptied_patient + ";\n"
       "update PARTNER set PARTNER_NAZEV = 'Mezery ze stanice', ST = 'U' where ID_PARTNER = " + emptied_partner + ";\n"
       "update PARTNER set ID_PRACOVISTE = null, ST = 'U' where ID_PARTNER = " + cleared_partner + ";\n"
       "update PACIENT set ID_PRACOVISTE = null, ID_MODIFIKOVAL = null, ST = 'U' where ID_PACIENT = " +
           cleared_patient + ";\n"
       "update PRIPAD set ID_PRACOVISTE = null, ST = 'U' where ID_PRIPAD = " + cleared_case + ";\n"
       "update VARIANTA set ID_PRACOVISTE = null, ST = 'U' where ID_VARIANTA = " + cleared_variant + ";\n"
       "update KOPROLOGIE set ZALOZENI_ZAZNAMU = ZALOZENI_ZAZNAMU - 1, VYSLEDEK = 'Opravený den', ST = 'U' where "
       "ID_KOPROLOGIE = " + corrected + ";\n"
       "update PACIENT set JMENO = 'Bez případu, upraven', ST = 'U' where PACIENT = 'BEZP-1';\n"
       "update DOKLAD set DODATEK = 'Prázdné číslo ze stanice', ST = 'U' where ID_DOKLAD in (" + null_number + ", " +
           blank_number + ");\n"
       "update DOKLAD set DOKLAD = 'NOVE-C', DODATEK = 'Změněné číslo', ST = 'U' where ID_DOKLAD = " + renumbered +
           ";");
  // New rows the station makes of the partner and the patient whose codes main emptied,
  // one of each kind that names its partner or patient by code: each finds main's row of
  // the code it was given, and none is refused for want of its parent.
  struct EmptiedParentChild {
    const char* kind;    // the child's table
    const char* parent;  // PARTNER or PACIENT
    std::string insert;  // into the station's data, with the marker in a text of its own
    const char* marker;  // the condition that selects the new row (in main and at the station)
    // A row of a new row of those (an animal of a transfer, an item of a laboratory head),
    // which names it by a natural key that holds the emptied code: that row's table and
    // its entry's marker; the row lands under it.
    const char* via = nullptr;
    const char* via_marker = nullptr;
    const char* column = nullptr;  // the reference to the parent (none: ID_ + parent)
  };
  const std::string unit_code =
      Q1(given, "select MERNA_JEDNOTKA as V from MERNA_JEDNOTKA where ID_MERNA_JEDNOTKA = " + emptied_unit);
  ASSERT_FALSE(unit_code.empty());
  const std::string document_number = Q1(given, "select DOKLAD as V from DOKLAD where ID_DOKLAD = " + emptied_document);
  ASSERT_FALSE(document_number.empty());
  const std::string partner_code = Q1(given, "select PARTNER as V from PARTNER where ID_PARTNER = " + emptied_partner);
  ASSERT_FALSE(partner_code.empty());
  const std::vector<EmptiedParentChild> emptied_children = {
      {"PACIENT", "PARTNER",
       "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), 'EP-PAC', "
       "'Nový u vyprázdněného', " + emptied_partner + ", 'I')",
       "PACIENT = 'EP-PAC'"},
      {"PARTNER_KONTAKT", "PARTNER",
       "insert into PARTNER_KONTAKT (ID_PARTNER_KONTAKT, ID_PARTNER, PARTNER_KONTAKT, ST) values "
       "(gen_id(GEN_PARTNER_KONTAKT, 1), " + emptied_partner + ", 'EP-KONTAKT', 'I')",
       "PARTNER_KONTAKT = 'EP-KONTAKT'"},
      {"PARTNER_BANKA", "PARTNER",
       "insert into PARTNER_BANKA (ID_PARTNER_BANKA, ID_PARTNER, PARTNER_BANKA, ST) values "
       "(gen_id(GEN_PARTNER_BANKA, 1), " + emptied_partner + ", 'EP-123/0100', 'I')",
       "PARTNER_BANKA = 'EP-123/0100'"},
      {"PARTNER_ZALOHA", "PARTNER",
       "insert into PARTNER_ZALOHA (ID_PARTNER_ZALOHA, ID_PARTNER, CASTKA, DATUM, POZNAMKA, ST) values "
       "(gen_id(GEN_PARTNER_ZALOHA, 1), " + emptied_partner + ", 321.5, '2026-06-14', 'EP-ZALOHA', 'I')",
       "POZNAMKA = 'EP-ZALOHA'"},
      {"PREMISTENI_ZVIRETE", "PARTNER",
       "insert into PREMISTENI_ZVIRETE (ID_PREMISTENI_ZVIRETE, ID_PARTNER, PORADOVE_CISLO, DATUM, MISTO_URCENI, ST) "
       "values (gen_id(GEN_PREMISTENI_ZVIRETE, 1), " + emptied_partner + ", 'EP-S1', '2026-06-14', 'EP-PREM', 'I')",
       "MISTO_URCENI = 'EP-PREM'"},
      {"PRODEJKA", "PARTNER",
       "insert into PRODEJKA (ID_PRODEJKA, PRODEJKA, ID_PARTNER, PARTNER, ZALOZENI_ZAZNAMU, ST) values "
       "(gen_id(GEN_PRODEJKA, 1), 'EP-P1', " + emptied_partner + ", '" + partner_code + "', '2026-06-14', 'I')",
       "PRODEJKA = 'EP-P1'"},
      {"DOKLAD", "PARTNER",
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
       "CAS, ST) values (gen_id(GEN_DOKLAD, 1), 'EP-D1', 'FA', 1110, '" + partner_code + "', " + emptied_partner +
           ", '2026-06-14', '10:00:00', 'I')",
       "DOKLAD = 'EP-D1'"},
      {"PRIPAD", "PACIENT",
       "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU, ST) values (gen_id(GEN_PRIPAD, "
       "1), " + emptied_patient + ", 'EP-Případ', 'N', '2026-06-14', 'I')",
       "PRIPAD = 'EP-Případ'"},
      {"DENNI_ZAZNAM", "PACIENT",
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, PRIPAD, ID_DOKLAD, DATUM, CAS, "
       "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) select first 1 gen_id(GEN_DENNI_ZAZNAM, 1), ID_PACIENT, ID_PRIPAD, "
       "PRIPAD, -1, '2026-06-14', '12:34:56', '2026-06-14', 'EP-DZ', 'I' from PRIPAD where ID_PACIENT = " +
           emptied_patient + " and AKTIVNI = 'O'",
       "DIAGNOZA_POPIS = 'EP-DZ'"},
      {"KOPROLOGIE", "PACIENT",
       "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, ID_DOKLAD_POLOZKA, VYSLEDEK, ZALOZENI_ZAZNAMU, ST) values "
       "(gen_id(GEN_KOPROLOGIE, 1), " + emptied_patient + ", -1, 'EP-KOPRO', '2026-06-13', 'I')",
       "VYSLEDEK = 'EP-KOPRO'"},
      {"ZPRAVA", "PACIENT",
       "insert into ZPRAVA (ID_ZPRAVA, ID_PACIENT, DATUM, HLAVICKA, ST) values (gen_id(GEN_ZPRAVA, 1), " +
           emptied_patient + ", '2026-06-14', 'EP-ZPRAVA', 'I')",
       "HLAVICKA = 'EP-ZPRAVA'"},
      {"VYSETRENI_NA_VZTEKLINU", "PACIENT",
       "insert into VYSETRENI_NA_VZTEKLINU (ID_VYSETRENI_NA_VZTEKLINU, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, ST) "
       "values (gen_id(GEN_VYSETRENI_NA_VZTEKLINU, 1), " + emptied_patient + ", 'EP-VZT', '2026-06-12', 'I')",
       "VYSLEDEK = 'EP-VZT'"},
      {"LABVH", "PACIENT",
       "insert into LABVH (ID_LABVH, ID_PACIENT, NAZEV, DATUM, CAS, ST) values (gen_id(GEN_LABVH, 1), " +
           emptied_patient + ", 'EP-LAB', '2026-06-14', '09:00:00', 'I')",
       "NAZEV = 'EP-LAB'"},
      {"PREMISTENI_ZVIRETE_ZVI", "PARTNER",
       "insert into PREMISTENI_ZVIRETE_ZVI (ID_PREMISTENI_ZVIRETE_ZVI, ID_PREMISTENI_ZVIRETE, IDENTIFIKACNI_CISLO, "
       "DRUH, ST) select gen_id(GEN_PREMISTENI_ZVIRETE_ZVI, 1), ID_PREMISTENI_ZVIRETE, 'EP-ZVI', 'koza', 'I' from "
       "PREMISTENI_ZVIRETE where MISTO_URCENI = 'EP-PREM'",
       "IDENTIFIKACNI_CISLO = 'EP-ZVI'", "PREMISTENI_ZVIRETE", "MISTO_URCENI = 'EP-PREM'"},
      {"LABVD", "PACIENT",
       "insert into LABVD (ID_LABVH, ID_LABVD, KOD, VYSLEDEK, ST) select ID_LABVH, 1, 'EP-K', '42', 'I' from LABVH "
       "where NAZEV = 'EP-LAB'",
       "KOD = 'EP-K'", "LABVH", "NAZEV = 'EP-LAB'"},
      {"ZADANKA", "PACIENT",
       "insert into ZADANKA (ID_ZADANKA, ID_PACIENT, ID_PRIPAD, PRIPAD, ZADANKA, ZALOZENI_ZAZNAMU, ST) select "
       "gen_id(GEN_ZADANKA, 1), ID_PACIENT, ID_PRIPAD, PRIPAD, 'EP-ZAD', '2026-06-14', 'I' from PRIPAD where PRIPAD = "
       "'EP-Případ'",
       "ZADANKA = 'EP-ZAD'", "PRIPAD", "PRIPAD = 'EP-Případ'"},
      {"VARIANTA", "MERNA_JEDNOTKA",
       "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_SK, ST) "
       "values (gen_id(GEN_VARIANTA, 1), 'EP-VAR', 'Jednotka vyprázdněná', '" + unit_code + "', " + emptied_unit +
           ", 'I')",
       "VARIANTA = 'EP-VAR'", nullptr, nullptr, "ID_MERNA_JEDNOTKA_SK"},
      {"DOKLAD", "DOKLAD",
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, ID_PREDEK, DOKLAD_PUVODNI, "
       "ZALOZENI_ZAZNAMU, CAS, ST) values (gen_id(GEN_DOKLAD, 1), 'EP-D2', 'FA', 1110, " + emptied_document + ", '" +
           document_number + "', '2026-06-14', '11:00:00', 'I')",
       "DOKLAD = 'EP-D2'", nullptr, nullptr, "ID_PREDEK"},
      {"DOKLAD_POLOZKA_FA", "DOKLAD",
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VYROBNI_CISLO, ZALOZENI_ZAZNAMU, CAS, ST) "
       "values (gen_id(GEN_DOKLAD_POLOZKA, 1), " + emptied_document + ", 'EP-ITEM', '2026-06-14', '11:01:00', 'I')",
       "VYROBNI_CISLO = 'EP-ITEM'"},
      {"DOKLAD_POLOZKA_FA", "DOKLAD",
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, ID_DOKLAD_PREDEK, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS, ST) select gen_id(GEN_DOKLAD_POLOZKA, 1), ID_DOKLAD, " + emptied_document + ", "
       "'EP-ITEM2', '2026-06-14', '11:02:00', 'I' from DOKLAD where DOKLAD = 'EP-D2'",
       "VYROBNI_CISLO = 'EP-ITEM2'", nullptr, nullptr, "ID_DOKLAD_PREDEK"},
      {"DENNI_ZAZNAM", "DOKLAD",
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, PRIPAD, ID_DOKLAD, DATUM, CAS, "
       "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) select first 1 gen_id(GEN_DENNI_ZAZNAM, 1), ID_PACIENT, ID_PRIPAD, "
       "PRIPAD, " + emptied_document + ", '2026-06-14', '13:34:56', '2026-06-14', 'EP-DZ2', 'I' from PRIPAD where "
       "ID_PACIENT = " + cleared_patient + " and AKTIVNI = 'O'",
       "DIAGNOZA_POPIS = 'EP-DZ2'"},
      {"DENNI_ZAZNAM", "ZADANKA",
       "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, PRIPAD, ID_DOKLAD, ID_ZADANKA, DATUM, CAS, "
       "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) select first 1 gen_id(GEN_DENNI_ZAZNAM, 1), ID_PACIENT, ID_PRIPAD, "
       "PRIPAD, -1, " + request + ", '2026-06-14', '14:34:56', '2026-06-14', 'EP-DZ3', 'I' from PRIPAD where "
       "ID_PACIENT = " + blanked_patient + " and AKTIVNI = 'O'",
       "DIAGNOZA_POPIS = 'EP-DZ3'", nullptr, nullptr, "ID_ZADANKA"},
      {"DENNI_ZAZNAM", "PACIENT (blanks)", "", "DIAGNOZA_POPIS = 'EP-DZ3'", nullptr, nullptr, "ID_PACIENT"},
      {"VAKCINACE_ODCERVENI", "PACIENT",
       "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, DATUM, SARZE, ST) "
       "values (gen_id(GEN_VAKCINACE_ODCERVENI, 1), " + emptied_patient + ", -1, '2026-06-14', 'EP-VAK', 'I')",
       "SARZE = 'EP-VAK'"},
  };
  {
    std::string script;
    for (const EmptiedParentChild& c : emptied_children)
      if (!c.insert.empty()) script += c.insert + ";\n";
    Exec(given, script);
  }
  for (const EmptiedParentChild& c : emptied_children)
    ASSERT_EQ(Q1(given, std::string("select count(*) as V from ") + c.kind + " where " + c.marker), "1") << c.kind;
  // The station edits a text of each row naming a renamed parent, and makes new rows naming
  // the parents renamed since by the codes it was given them under.
  const auto key_of = [&](const char* parent, bool earlier) {
    for (const RenamedParent& r : renamed)
      if (r.earlier == earlier && std::string(r.parent) == parent) return r.parent_key;
    return std::string();
  };
  const auto given_code = [&](const char* parent) {
    return Q1(given, std::string("select ") + parent + " as V from " + parent + " where ID_" + parent + " = " +
                         key_of(parent, false));
  };
  {
    std::string script;
    for (size_t i = 0; i < renamed.size(); ++i) {
      const RenamedParent& r = renamed[i];
      ASSERT_EQ(Q1(given, std::string("select count(*) as V from ") + r.child + " where ST is null and " +
                              r.child_key + " = " + r.child_row),
                "1")
          << r.parent << " in " << r.child;
      script += std::string("update ") + r.child + " set " + r.edit + " = 'RN-" + std::to_string(i) +
                "', ST = 'U' where " + r.child_key + " = " + r.child_row + ";\n";
    }
    script += "update DENNI_ZAZNAM set DIAGNOZA_POPIS = 'RN-GONE', ST = 'U' where ID_DENNI_ZAZNAM = " + gone_visit +
              ";\n";
    const std::string item_document =
        Q1(given, "select ID_DOKLAD as V from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = " + renamed[7].child_row);
    script +=
        "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, SKLAD, ID_SKLAD, "
        "CENIK, ID_CENIK, ZALOZENI_ZAZNAMU, CAS, ST) values (gen_id(GEN_DOKLAD, 1), 'RN-D1', 'FA', 1110, '" +
        given_code("PARTNER") + "', " + key_of("PARTNER", false) + ", '" + given_code("SKLAD") + "', " +
        key_of("SKLAD", false) + ", '" + given_code("CENIK") + "', " + key_of("CENIK", false) +
        ", '2026-06-14', '10:30:00', 'I');\n"
        "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
        "ZALOZENI_ZAZNAMU, CAS, ST) values (gen_id(GEN_DOKLAD_POLOZKA, 1), " + item_document + ", '" +
        given_code("VARIANTA") + "', " + key_of("VARIANTA", false) + ", 'RN-ITEM', '2026-06-14', '11:31:00', 'I');\n"
        "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, PRIPAD, ID_DOKLAD, DATUM, CAS, "
        "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ST) select gen_id(GEN_DENNI_ZAZNAM, 1), ID_PACIENT, ID_PRIPAD, PRIPAD, -1, "
        "'2026-06-14', '15:34:56', '2026-06-14', 'RN-DZ', 'I' from PRIPAD where ID_PRIPAD = " +
        key_of("PRIPAD", false) + ";\n";
    for (const RenamedParent& r : renamed)
      if (std::string(r.parent) == "MERNA_JEDNOTKA" && !r.earlier)
        script += "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_SK, "
                  "ST) select gen_id(GEN_VARIANTA, 1), 'RN-VAR-" + r.parent_key + "', 'Nová', MERNA_JEDNOTKA, "
                  "ID_MERNA_JEDNOTKA, 'I' from MERNA_JEDNOTKA where ID_MERNA_JEDNOTKA = " + r.parent_key + ";\n";
    Exec(given, script);
  }
  const std::string patients = M("select count(*) as V from PACIENT");
  const std::string partners = M("select count(*) as V from PARTNER");
  const std::string results = M("select count(*) as V from KOPROLOGIE");
  const std::string document_count = M("select count(*) as V from DOKLAD");
  const std::string modifier = M("select ID_MODIFIKOVAL as V from PACIENT where ID_PACIENT = " + cleared_patient);
  Pack(given, 1);
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  const std::string log = Log(1);

  // Renamed parents: each edited row arrived into main's row, under the parent it names, and
  // is not held; each new row is under the parent whose given code it names.
  for (size_t i = 0; i < renamed.size(); ++i) {
    const RenamedParent& r = renamed[i];
    const std::string what = std::string(r.parent) + (r.earlier ? " renamed a round earlier" : " renamed since") +
                             ", " + r.child + " " + r.child_row;
    EXPECT_EQ(M(std::string("select ") + r.ref + " || '|' || " + r.edit + " as V from " + r.child + " where " +
                r.child_key + " = " + r.child_row),
              r.parent_key + "|RN-" + std::to_string(i))
        << what << "\n" << log;
    EXPECT_EQ(M(std::string("select count(*) as V from ") + r.child + " where " + r.edit + " = 'RN-" +
                std::to_string(i) + "'"),
              "1")
        << what;
    EXPECT_EQ(Q1(Played(1), std::string("select count(*) as V from ") + r.child + " where ST is not null and " +
                                r.child_key + " = " + r.child_row),
              "0")
        << what;
    EXPECT_EQ(M(std::string("select ") + r.code + " as V from " + r.parent + " where ID_" + r.parent + " = " +
                r.parent_key),
              r.swap ? Q1(given, std::string("select ") + r.code + " as V from " + r.parent + " where ID_" + r.parent +
                                     " = " + r.other_key)
                     : (r.earlier ? "HE" : "HN") + r.parent_key)
        << what;
  }
  EXPECT_EQ(M("select ID_PARTNER || '|' || ID_SKLAD || '|' || ID_CENIK as V from DOKLAD where DOKLAD = 'RN-D1'"),
            key_of("PARTNER", false) + "|" + key_of("SKLAD", false) + "|" + key_of("CENIK", false))
      << log;
  EXPECT_EQ(M("select cast(list(ID_VARIANTA) as varchar(100)) as V from DOKLAD_POLOZKA_FA where VYROBNI_CISLO = "
              "'RN-ITEM'"),
            key_of("VARIANTA", false))
      << log;
  EXPECT_EQ(M("select cast(list(ID_PRIPAD) as varchar(100)) as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'RN-DZ'"),
            key_of("PRIPAD", false))
      << log;
  for (const RenamedParent& r : renamed)
    if (std::string(r.parent) == "MERNA_JEDNOTKA" && !r.earlier)
      EXPECT_EQ(M("select cast(list(ID_MERNA_JEDNOTKA_SK) as varchar(100)) as V from VARIANTA where VARIANTA = "
                  "'RN-VAR-" + r.parent_key + "'"),
                r.parent_key)
          << (r.swap ? "swapped" : "renamed") << "\n" << log;
  // The visit whose case main deleted: in a case of main's (the patient's default), named.
  EXPECT_EQ(M("select D.DIAGNOZA_POPIS as V from DENNI_ZAZNAM D join PRIPAD P on P.ID_PRIPAD = D.ID_PRIPAD where "
              "D.ID_DENNI_ZAZNAM = " + gone_visit),
            "RN-GONE")
      << log;
  EXPECT_TRUE(Has(log, "případ '" + gone_name + "'") && Has(log, "zařazen do případu 'Nezařazené návštěvy'")) << log;
  for (const char* parent : {"PARTNER", "SKLAD", "CENIK", "VARIANTA", "PRIPAD", "MERNA_JEDNOTKA"})
    EXPECT_FALSE(Has(log, "\"" + given_code(parent) + "\" v hlavní databázi nenalezen")) << parent << "\n" << log;

  // Codes that differ only by blanks: each row names the code it has as it stands.
  EXPECT_EQ(M("select PARTNER_NAZEV || '|' || OBEC as V from PARTNER where ID_PARTNER = 990001"),
            "Mezerový partner|Mezerov");
  EXPECT_EQ(M("select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = 990002"), "Pravý ze stanice") << log;
  EXPECT_EQ(M("select ID_PARTNER as V from PACIENT where PACIENT = 'NBX9'"), "990002") << log;
  EXPECT_EQ(M("select ID_PACIENT as V from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'LBX9-DZ'"), "990002") << log;
  EXPECT_EQ(M("select ID_PACIENT as V from KOPROLOGIE where VYSLEDEK = 'LBX9-KOPRO'"), "990002") << log;
  EXPECT_EQ(M("select ID_PARTNER as V from PRODEJKA where PRODEJKA = 'LBX9-P1'"), "990002") << log;
  // "LBX9 " is neither as it stands: the partner the station was given under it, by its
  // key; where none was given under it, held with the reason, never put on either partner.
  EXPECT_EQ(M("select ID_PARTNER || '|' || count(*) as V from PRODEJKA where PRODEJKA = 'LBX9-P2' group by "
              "ID_PARTNER"),
            "990002|1")
      << log;
  EXPECT_EQ(M("select count(*) as V from PRODEJKA where PRODEJKA = 'LBX9-P3'"), "0") << log;
  EXPECT_TRUE(Has(log, "'LBX9 '")) << log;
  EXPECT_TRUE(Has(log, "liší jen mezerami")) << log;
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from PRODEJKA where PRODEJKA = 'LBX9-P3' and ST is not null"), "1");

  // The new rows of the partner and the patient whose codes main emptied: each under main's
  // row, none left at the station.
  for (const EmptiedParentChild& c : emptied_children) {
    const std::string parent(c.parent);
    const std::map<std::string, std::string> emptied = {
        {"PARTNER", emptied_partner}, {"PACIENT", emptied_patient},       {"PACIENT (blanks)", blanked_patient},
        {"DOKLAD", emptied_document}, {"MERNA_JEDNOTKA", emptied_unit}, {"ZADANKA", request}};
    const std::string parent_key =
        c.via != nullptr ? M(std::string("select cast(list(ID_") + c.via + ") as varchar(100)) as V from " + c.via +
                             " where " + c.via_marker)
                         : emptied.at(parent);
    ASSERT_FALSE(parent_key.empty()) << c.kind;
    const std::string column = c.column != nullptr ? c.column : "ID_" + (c.via != nullptr ? c.via : parent);
    EXPECT_EQ(M("select cast(list(" + column + ") as varchar(100)) as V from " + c.kind + " where " + c.marker),
              parent_key)
        << c.kind << "\n" << log;
    EXPECT_EQ(Q1(Played(1), std::string("select count(*) as V from ") + c.kind + " where ST is not null and " +
                                c.marker),
              "0")
        << c.kind;
  }
  EXPECT_EQ(M("select cast(list(P.ID_PACIENT) as varchar(100)) as V from DENNI_ZAZNAM D join PRIPAD P on "
              "P.ID_PRIPAD = D.ID_PRIPAD where D.DIAGNOZA_POPIS = 'EP-DZ'"),
            emptied_patient);

  // Codes main emptied: the station's edits are in main's rows, which keep main's codes.
  EXPECT_EQ(M("select coalesce(PACIENT, '<null>') || '|' || JMENO as V from PACIENT where ID_PACIENT = " +
              emptied_patient),
            "<null>|Prázdný kód ze stanice") << log;
  EXPECT_EQ(M("select '[' || PARTNER || ']|' || PARTNER_NAZEV as V from PARTNER where ID_PARTNER = " +
              emptied_partner),
            "[   ]|Mezery ze stanice") << log;
  EXPECT_EQ(M("select count(*) as V from PACIENT where JMENO = 'Prázdný kód ze stanice'"), "1");
  // Rows given without a code: found by their keys, each re-pointed reference with them (the
  // owner by its code, the workplace as main names it); a reference that cannot be told as
  // main names it holds the row, named, never dropped without a word.
  EXPECT_NE(blank_owner, cleared_partner);
  EXPECT_EQ(M("select '[' || PACIENT || ']|' || JMENO || '|' || ID_PARTNER as V from PACIENT where ID_PACIENT = " +
              blank_patient),
            "[ ]|Bez kódu k jinému majiteli|" + cleared_partner) << log;
  EXPECT_EQ(M("select '[' || PARTNER || ']|' || PARTNER_NAZEV || '|' || coalesce(ID_PRACOVISTE, -9) as V from PARTNER "
              "where ID_PARTNER = " + blank_partner),
            "[]|Bez kódu na pracoviště|" + workplace) << log;
  EXPECT_EQ(M("select count(*) as V from VARIANTA where VARIANTA_NAZEV = 'Bez kódu s jinou jednotkou'"), "0") << log;
  EXPECT_TRUE(Has(log, "záznam bez kódu změnil odkaz ID_MERNA_JEDNOTKA_SK")) << log;
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from VARIANTA where ID_VARIANTA = " + blank_variant +
                              " and ST is not null"),
            "1");
  EXPECT_EQ(M("select count(*) as V from PARTNER where PARTNER_NAZEV = 'Mezery ze stanice'"), "1");

  // Document numbers main emptied: the station's edit is in main's row, which keeps main's
  // number; one the station renumbered too is held with what to do.
  EXPECT_EQ(M("select coalesce(DOKLAD, '<null>') || '|' || DODATEK as V from DOKLAD where ID_DOKLAD = " + null_number),
            "<null>|Prázdné číslo ze stanice") << log;
  EXPECT_EQ(M("select '[' || DOKLAD || ']|' || DODATEK as V from DOKLAD where ID_DOKLAD = " + blank_number),
            "[   ]|Prázdné číslo ze stanice") << log;
  // (Besides the station's new documents of the rows whose codes main emptied.)
  EXPECT_EQ(M("select count(*) as V from DOKLAD where DOKLAD is null or DOKLAD not in ('EP-D1', 'EP-D2', 'RN-D1')"),
            document_count)
      << log;
  EXPECT_EQ(M("select count(*) as V from DOKLAD where DOKLAD = 'NOVE-C' or DODATEK = 'Změněné číslo'"), "0") << log;
  EXPECT_TRUE(Has(log, "vyprázdnila a stanice ho změnila z '")) << log;
  EXPECT_EQ(Q1(Played(1), "select count(*) as V from DOKLAD where ID_DOKLAD = " + renumbered + " and ST is not null"),
            "1");

  // Cleared references arrive cleared.
  EXPECT_EQ(M("select coalesce(ID_PRACOVISTE, -9) as V from PARTNER where ID_PARTNER = " + cleared_partner), "-9");
  EXPECT_EQ(M("select coalesce(ID_PRACOVISTE, -9) || '|' || coalesce(ID_MODIFIKOVAL, -9) as V from PACIENT where "
              "ID_PACIENT = " + cleared_patient),
            "-9|-9") << "modifier before: " << modifier;
  EXPECT_EQ(M("select coalesce(ID_PRACOVISTE, -9) as V from PRIPAD where ID_PRIPAD = " + cleared_case), "-9");
  EXPECT_EQ(M("select coalesce(ID_PRACOVISTE, -9) as V from VARIANTA where ID_VARIANTA = " + cleared_variant), "-9");

  // The corrected creation day: one result, in main's row.
  EXPECT_EQ(M("select VYSLEDEK as V from KOPROLOGIE where ID_KOPROLOGIE = " + corrected), "Opravený den") << log;
  EXPECT_EQ(M("select count(*) as V from KOPROLOGIE where VYSLEDEK = 'Opravený den'"), "1");

  // The animal whose case main refused before: once, edited, with its default case now.
  EXPECT_EQ(M("select count(*) as V from PACIENT where PACIENT = 'BEZP-1'"), "1");
  EXPECT_EQ(M("select JMENO as V from PACIENT where PACIENT = 'BEZP-1'"), "Bez případu, upraven") << log;
  EXPECT_EQ(M("select count(*) as V from PRIPAD where AKTIVNI = 'O' and ID_PACIENT = " + bezp), "1");
  EXPECT_FALSE(Has(log, "(kód pacienta 'BEZP-1')")) << log;

  // Main's time to a tenth of a millisecond stays.
  EXPECT_EQ(M("select cast(CAS as varchar(20)) as V from DENNI_ZAZNAM where ID_DENNI_ZAZNAM = " + timed),
            "10:20:30.1234");

  // New rows only where the station made them: the new animals (the held one stays at the
  // station), the new results.
  EXPECT_EQ(M("select count(*) as V from PACIENT"), std::to_string(std::stoi(patients) + 2)) << log;
  EXPECT_EQ(M("select count(*) as V from PARTNER"), partners);
  EXPECT_EQ(M("select count(*) as V from KOPROLOGIE"), std::to_string(std::stoi(results) + 2)) << log;
  for (const std::string& d : DanglingOrgAndUserRefs(Main())) ADD_FAILURE() << "main: " << d;
  const std::string delivered = Unpack(1, "delivered_2.fdb");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from PACIENT where PACIENT = 'BEZP-1'"), "1");
  for (const std::string& d : DanglingCarriedRefs(delivered)) ADD_FAILURE() << "delivery: " << d;

  // Main restored from its backup of before that round, the station handing in its new
  // delivery: nothing is played, nothing changes, the box says what happened and what to
  // do.
  fs::copy_file(main_before, Main(), fs::copy_options::overwrite_existing);
  const auto main_state = [&] {
    return M("select count(*) || '|' || max(ID_PARTNER) as V from PARTNER") + "|" +
           M("select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = 990002") + "|" +
           M("select count(*) as V from RDB$DATABASE where RDB$DESCRIPTION containing 'Kolo=1'");
  };
  const std::string main_restored = main_state();
  ASSERT_TRUE(Has(main_restored, "|Pravý partner|1")) << main_restored;
  const std::string medium_bytes = ReadFile(Medium(1));
  const auto told = [](const Stopped& stopped) {
    for (const std::string& d : stopped.dialogs)
      if (Has(d, "Hlavní databáze je starší než data stanic") && Has(d, "nejnovější zálohy") && Has(d, "Co dělat"))
        return true;
    return false;
  };
  // Told at preparation by the round the delivered-keys file names (the last finishing's);
  // then, with a file that names none (as an older version wrote it), at Start by the
  // round of the station's data.
  const std::string keys_file = dir_.File("Dodane_klice.txt");
  const std::string keys = ReadFile(keys_file);
  EXPECT_TRUE(Has(keys, "\r\nKolo\t2\r\n")) << keys.substr(0, 200);
  const Stopped third = StartStopped(1);
  EXPECT_FALSE(third.prepared);
  EXPECT_FALSE(third.played);
  EXPECT_EQ(third.outcome, TFrmMldrMain::roFault);
  EXPECT_TRUE(told(third)) << ::testing::PrintToString(third.dialogs);
  EXPECT_TRUE(Has(::testing::PrintToString(third.dialogs), "2. sehrání")) << ::testing::PrintToString(third.dialogs);
  EXPECT_EQ(main_state(), main_restored);
  EXPECT_TRUE(ReadFile(Medium(1)) == medium_bytes);
  std::string older;
  for (size_t at = 0; at < keys.size();) {
    size_t end = keys.find('\n', at);
    end = end == std::string::npos ? keys.size() : end + 1;
    const std::string line = keys.substr(at, end - at);
    if (line.rfind("Praxe\t", 0) != 0 && line.rfind("Kolo\t", 0) != 0) older += line;
    at = end;
  }
  WriteFile(keys_file, older);
  const Stopped fourth = StartStopped(1);
  EXPECT_TRUE(fourth.prepared) << ::testing::PrintToString(fourth.dialogs);
  EXPECT_FALSE(fourth.played);
  EXPECT_NE(fourth.outcome, TFrmMldrMain::roComplete);
  EXPECT_NE(fourth.outcome, TFrmMldrMain::roIncomplete);
  EXPECT_TRUE(told(fourth)) << ::testing::PrintToString(fourth.dialogs);
  EXPECT_EQ(main_state(), main_restored);
  EXPECT_TRUE(ReadFile(Medium(1)) == medium_bytes);
  // The box names only the way back that works: the kept copies of what the stations were
  // given carry no change to play (and the same box refuses them).
  for (const Stopped* stopped : {&third, &fourth})
    for (const std::string& d : stopped->dialogs)
      if (Has(d, "Hlavní databáze je starší než data stanic")) {
        EXPECT_FALSE(Has(d, "Dodano_")) << d;
        EXPECT_TRUE(Has(d, "Pelvar.cb0")) << d;
      }

  // That way: main restored from its newest backup (gbak), the round plays on it and the
  // last round's work is there.
  WriteFile(keys_file, keys);
  const CommandResult restored = RunCommand({"gbak", "-c", "-rep", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                                             dir_.File("zaloha/Pelvar.cb0"), Main()});
  ASSERT_EQ(restored.exit_code, 0) << restored.output;
  EXPECT_EQ(M("select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = 990002"), "Pravý ze stanice");
  const Round after = PlayRound(1);
  EXPECT_TRUE(after.finished) << ::testing::PrintToString(after.dialogs);
  EXPECT_FALSE(Has(::testing::PrintToString(after.dialogs), "starší než data stanic"))
      << ::testing::PrintToString(after.dialogs);
  EXPECT_EQ(M("select PARTNER_NAZEV as V from PARTNER where ID_PARTNER = 990002"), "Pravý ze stanice");
}

TEST_F(MldrMainEditsDb, AStationsReferenceToAGivenPartnerNamesItsGivenKeyWhateverMainCallsItSince) {
  // The station was given partners under their codes; before the next round main renames,
  // empties ('', blanks, NULL) or swaps the code of each (and of two patients). The
  // station moves a patient main gave it to the partner (a given row's edit) and adds a
  // patient of it (a new row), both naming the partner by the code it was given: each
  // lands under that partner's key.
  // Likewise for patients and variants whose codes main changes the same ways: the station's
  // edit of a vaccination and a coprology result of such a patient, of a stock attribute and
  // a price of such a variant, lands in that row (the swap's other patient and variant hold
  // rows of the same natural key but for the code, which stay as they are); a department the
  // station moves to a price list whose code main changes lands on that list, and the
  // station's edit of a farm keeps the farm's cadastral area whose code main changes.
  const std::string st = dir_.File("stations/first.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  // Given in the first round: six patients, variants, price lists and cadastral areas of
  // their own (the sixth is the swap's other), each patient's vaccination and coprology
  // result of one day, each variant's stock attribute and price in one store, each area's
  // farm, and five departments.
  const auto own = [](size_t i) { return std::to_string(900001 + i); };
  std::string fixture;
  for (size_t i = 0; i <= 5; ++i) {
    const std::string k = own(i);
    const std::string n = std::to_string(i + 1);
    fixture +=
        "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select " + k + ", 'GQP" + n +
        "', 'GQ', ID_PARTNER from PACIENT where ID_PACIENT = 1;\n"
        "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) "
        "select " + k + ", 'GQV" + n + "', 'GQ', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where "
        "ID_VARIANTA = 1;\n"
        "insert into CENIK (ID_CENIK, CENIK, CENIK_NAZEV) values (" + k + ", 'GQC" + n + "', 'GQ');\n"
        "insert into KATASTR (ID_KATASTR, KATASTR, KATASTR_NAZEV) values (" + k + ", 'GQK" + n + "', 'GQ');\n"
        "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV, ID_KATASTR) select " + k + ", ID_PARTNER, 'GQF" +
        n + "', 'GQ0', " + k + " from FARMA where ID_FARMA = 1;\n"
        "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, "
        "VARIANTA, VARIANTA_NAZEV, DATUM, SARZE) select " + k + ", " + k + ", -1, ID_VARIANTA, VARIANTA, "
        "VARIANTA_NAZEV, '2026-05-02', 'GQ0' from VARIANTA where ID_VARIANTA = 1;\n"
        "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, ID_DOKLAD_POLOZKA, VYSLEDEK, ZALOZENI_ZAZNAMU) values (" +
        k + ", " + k + ", -1, 'GQ0', '2026-05-02');\n"
        "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI) select " + k + ", " +
        k + ", ID_SKLAD, SKLAD, 'GQ0' from SKLAD where ID_SKLAD = 1;\n"
        "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA) select " +
        k + ", " + k + ", S.ID_SKLAD, S.SKLAD, C.ID_CENIK, C.CENIK, 1 from SKLAD S, CENIK C where S.ID_SKLAD = 1 and "
        "C.ID_CENIK = 1;\n";
    if (i < 5)
      fixture += "insert into ODDELENI (ID_ODDELENI, ID_ZARIZENI, ID_CENIK, NAZEV) select " + k +
                 ", ID_ZARIZENI, ID_CENIK, 'GQ" + n + "' from ODDELENI where ID_ODDELENI = 1;\n";
  }
  // And a vaccination and a stock attribute naming the swap's variant, which main deletes
  // before the station's edit of them comes in: they come back under that variant.
  fixture += "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, "
             "VARIANTA, VARIANTA_NAZEV, DATUM, SARZE) select 900007, " + own(5) + ", -1, ID_VARIANTA, VARIANTA, "
             "VARIANTA_NAZEV, '2026-05-03', 'GQ0' from VARIANTA where ID_VARIANTA = " + own(4) + ";\n"
             "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI) select 900007, " +
             own(4) + ", ID_SKLAD, SKLAD, 'GQ0' from SKLAD where ID_SKLAD = 2;\n";
  // Two stores of their own: in the first the swap's other variant has a stock attribute
  // the station's new attributes of the other variants would name but for the code; the
  // second main later calls by a code it then holds twice (blanks apart).
  fixture += "insert into SKLAD (ID_SKLAD, SKLAD, SKLAD_NAZEV) values (900001, 'GQS', 'GQ');\n"
             "insert into SKLAD (ID_SKLAD, SKLAD, SKLAD_NAZEV) values (900002, 'GQT', 'GQ');\n"
             "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI) values (900008, " +
             own(5) + ", 900001, 'GQS', 'XQ0');\n";
  Exec(Main(), fixture);
  Pack(st, 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  const std::string given = Unpack(1, "given.fdb");
  struct Case {
    const char* what;       // main's change of the partner's code
    std::string partner, patient, other;  // the partner, the patient moved to it; swap: the other partner
  };
  std::vector<Case> cases = {{"rename", "", "", ""}, {"empty", "", "", ""}, {"blanks", "", "", ""},
                             {"null", "", "", ""},   {"swap", "", "", ""}};
  // Partners and variants with a code of their own, no row marked at the station naming
  // them; patients of other partners, unmarked.
  const auto unmarked = [&](const std::string& table, const std::string& not_named) {
    std::vector<std::string> keys;
    for (size_t i = 1; i <= 6; ++i) {
      const std::string k = Q1(given, "select ID_" + table + " as V from " + table + " x where ST is null and ID_" +
                                          table + " > 0 and ID_" + table + " < 990000 and " + table +
                                          " > '' and ID_" + table + " < 900000 and (select count(*) from " +
                                          table + " y where y." + table +
                                          " = x." + table + ") = 1 and not exists (" + not_named +
                                          ") order by ID_" + table + " desc rows " + std::to_string(i) + " to " +
                                          std::to_string(i));
      if (!k.empty() && k != "<null>") keys.push_back(k);
    }
    return keys;
  };
  const std::vector<std::string> partners =
      unmarked("PARTNER", "select 1 from PACIENT c where c.ID_PARTNER = x.ID_PARTNER and c.ST is not null");
  const std::vector<std::string> variants = unmarked(
      "VARIANTA", "select 1 from VAKCINACE_ODCERVENI c where c.ID_VARIANTA = x.ID_VARIANTA and c.ST is not null");
  ASSERT_GE(variants.size(), cases.size() + 1);
  ASSERT_GE(partners.size(), cases.size() + 1);
  std::string taken = "-1";
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].partner = partners[i];
    taken += ", " + partners[i];
  }
  cases.back().other = partners[cases.size()];
  taken += ", " + cases.back().other;
  const std::string vaccinated = Q1(given, "select min(ID_PACIENT) as V from PACIENT where ST is null and ID_PACIENT "
                                           "> 0 and ID_PACIENT < 990000 and PACIENT > ''");
  for (Case& c : cases) {
    c.patient = Q1(given, "select min(ID_PACIENT) as V from PACIENT x where ST is null and ID_PACIENT > 0 and "
                          "ID_PACIENT < 990000 and PACIENT > '' and ID_PARTNER not in (" + taken + ")");
    ASSERT_FALSE(c.patient.empty() || c.patient == "<null>") << c.what;
    taken += ", " + c.partner;
    Exec(given, "update PACIENT set ID_PARTNER = " + c.partner + ", JMENO = 'GP-" + c.what +
                    "', ST = 'U' where ID_PACIENT = " + c.patient + ";\n"
                    "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER, ST) values (gen_id(GEN_PACIENT, 1), "
                    "'GPN-" + std::string(c.what) + "', 'Nový', " + c.partner + ", 'I');");
  }
  // A new vaccination names the variant by the code it was given.
  for (size_t i = 0; i < cases.size(); ++i) {
    Exec(given, "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, VARIANTA, "
                "VARIANTA_NAZEV, ID_VARIANTA, DATUM, SARZE, ST) select gen_id(GEN_VAKCINACE_ODCERVENI, 1), " +
                    vaccinated + ", -1, VARIANTA, VARIANTA_NAZEV, ID_VARIANTA, '2026-06-14', 'GPV-" + cases[i].what +
                    "', 'I' from VARIANTA where ID_VARIANTA = " + variants[i] + ";");
  }
  // An examination main deletes, of a patient whose code main swaps with another's: the
  // station's edit brings it back under the patient it was given under, not under the
  // patient main gave that code to since.
  const std::string unique_patient = " and P.PACIENT > '' and (select count(*) from PACIENT y where y.PACIENT = "
                                     "P.PACIENT) = 1 and P.ID_PACIENT > 0 and P.ID_PACIENT < 990000 and P.ST is null "
                                     "and P.ID_PACIENT not in (" + vaccinated;
  const std::string examined =
      Q1(given, "select min(P.ID_PACIENT) as V from PACIENT P join VYSETRENI_NA_VZTEKLINU E on E.ID_PACIENT = "
                "P.ID_PACIENT where E.ST is null" + unique_patient + ")");
  ASSERT_FALSE(examined.empty() || examined == "<null>");
  const std::string unexamined =
      Q1(given, "select min(P.ID_PACIENT) as V from PACIENT P where not exists (select 1 from VYSETRENI_NA_VZTEKLINU "
                "E where E.ID_PACIENT = P.ID_PACIENT)" + unique_patient + ", " + examined + ")");
  ASSERT_FALSE(unexamined.empty() || unexamined == "<null>");
  const std::string exam = Q1(given, "select min(ID_VYSETRENI_NA_VZTEKLINU) as V from VYSETRENI_NA_VZTEKLINU where "
                                     "ID_PACIENT = " + examined);
  Exec(given, "update VYSETRENI_NA_VZTEKLINU set POZNAMKA = 'GP-obnoveno', ST = 'U' where "
              "ID_VYSETRENI_NA_VZTEKLINU = " + exam + ";");
  // The station empties a given partner's code (NULL) and moves a given patient to it: the
  // patient follows it to that partner, main's row of the same key.
  const std::string uncoded =
      Q1(given, "select min(ID_PARTNER) as V from PARTNER x where ST is null and ID_PARTNER > 0 and ID_PARTNER < "
                "990000 and PARTNER > '' and ID_PARTNER not in (" + taken + ")");
  ASSERT_FALSE(uncoded.empty() || uncoded == "<null>");
  const std::string follower =
      Q1(given, "select min(P.ID_PACIENT) as V from PACIENT P where P.ID_PARTNER not in (" + taken + ", " + uncoded +
                    ")" + unique_patient + ", " + examined + ", " + unexamined + ")");
  ASSERT_FALSE(follower.empty() || follower == "<null>");
  Exec(given, "update PARTNER set PARTNER = null, PARTNER_NAZEV = 'GP-bez kódu', ST = 'U' where ID_PARTNER = " +
                  uncoded + ";\nupdate PACIENT set ID_PARTNER = " + uncoded + ", JMENO = 'GP-k bez kódu', ST = 'U' "
                  "where ID_PACIENT = " + follower + ";");
  // The station adds a partner without a code (NULL, '', blanks) and moves a given patient
  // to each: a partner without a code does not arrive, and the patient waits with it,
  // never keeping main's owner with the station's other changes unsaid.
  const std::vector<std::string> uncoded_spellings = {"null", "''", "'   '"};
  std::vector<std::string> movers;
  std::string moved = taken + ", " + uncoded;
  std::string other_patients = examined + ", " + unexamined + ", " + follower;
  for (size_t n = 0; n < uncoded_spellings.size(); ++n) {
    const std::string mover = Q1(given, "select min(P.ID_PACIENT) as V from PACIENT P where P.ID_PARTNER not in (" +
                                            moved + ")" + unique_patient + ", " + other_patients + ")");
    ASSERT_FALSE(mover.empty() || mover == "<null>");
    const std::string owner = Q1(given, "select ID_PARTNER as V from PACIENT where ID_PACIENT = " + mover);
    moved += ", " + owner;
    other_patients += ", " + mover;
    movers.push_back(mover);
    const std::string key = std::to_string(990101 + n);
    Exec(given, "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (" + key + ", " +
                    uncoded_spellings[n] + ", 'GP-nový bez kódu', 'I');\nupdate PACIENT set ID_PARTNER = " + key +
                    ", JMENO = 'GP-k novému bez kódu', ST = 'U' where ID_PACIENT = " + mover + ";");
  }
  // New stock attributes of the variants whose codes main changes, in a store of their
  // own: each under its variant, none merged into the swap's other variant's attribute.
  // And a new stock attribute and price in the store main then calls by a code it holds
  // twice: the station was given that store, which they name.
  for (size_t i = 0; i < cases.size(); ++i)
    Exec(given, "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI, ST) values "
                "(gen_id(GEN_VARIANTA_SKLAD, 1), " + own(i) + ", 900001, 'GQS', 'XQN-" + cases[i].what + "', 'I');");
  Exec(given, "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI, ST) values "
              "(gen_id(GEN_VARIANTA_SKLAD, 1), " + own(5) + ", 900002, 'GQT', 'XQ-twice', 'I');\n"
              "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA, ST) "
              "select gen_id(GEN_VARIANTA_CENIK, 1), 1, 900002, 'GQT', ID_CENIK, CENIK, 77, 'I' from "
              "CENIK where ID_CENIK = 1;");
  // Main's other program between the rounds.
  std::string script =
      "update SKLAD set SKLAD = 'GQT ' where ID_SKLAD = 900002;\n"
      "insert into SKLAD (ID_SKLAD, SKLAD, SKLAD_NAZEV) values (900003, ' GQT', 'GQ');\n"
      "delete from VYSETRENI_NA_VZTEKLINU where ID_VYSETRENI_NA_VZTEKLINU = " + exam + ";\n"
      "update PACIENT set PACIENT = 'GP-SWAP' where ID_PACIENT = " + examined + ";\n"
      "update PACIENT set PACIENT = '" + M("select PACIENT as V from PACIENT where ID_PACIENT = " + examined) +
      "' where ID_PACIENT = " + unexamined + ";\n"
      "update PACIENT set PACIENT = '" + M("select PACIENT as V from PACIENT where ID_PACIENT = " + unexamined) +
      "' where ID_PACIENT = " + examined + ";\n";
  for (const Case& c : cases) {
    const std::string w = " where ID_PARTNER = " + c.partner + ";\n";
    const std::string what = c.what;
    if (what == "rename") script += "update PARTNER set PARTNER = 'GPX-' || ID_PARTNER" + w;
    if (what == "empty") script += "update PARTNER set PARTNER = ''" + w;
    if (what == "blanks") script += "update PARTNER set PARTNER = '   '" + w;
    if (what == "null") script += "update PARTNER set PARTNER = null" + w;
    if (what == "swap") {
      const std::string mine = M("select PARTNER as V from PARTNER where ID_PARTNER = " + c.partner);
      const std::string other = M("select PARTNER as V from PARTNER where ID_PARTNER = " + c.other);
      script += "update PARTNER set PARTNER = 'GP-SWAP'" + w + "update PARTNER set PARTNER = '" + mine +
                "' where ID_PARTNER = " + c.other + ";\nupdate PARTNER set PARTNER = '" + other + "'" + w;
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string w = " where ID_VARIANTA = " + variants[i] + ";\n";
    const std::string what = cases[i].what;
    if (what == "rename") script += "update VARIANTA set VARIANTA = 'GPX-' || ID_VARIANTA" + w;
    if (what == "empty") script += "update VARIANTA set VARIANTA = ''" + w;
    if (what == "blanks") script += "update VARIANTA set VARIANTA = '   '" + w;
    if (what == "null") script += "update VARIANTA set VARIANTA = null" + w;
    if (what == "swap") {
      const std::string other_key = variants[cases.size()];
      const std::string mine = M("select VARIANTA as V from VARIANTA where ID_VARIANTA = " + variants[i]);
      const std::string other = M("select VARIANTA as V from VARIANTA where ID_VARIANTA = " + other_key);
      script += "update VARIANTA set VARIANTA = 'GP-SWAP'" + w + "update VARIANTA set VARIANTA = '" + mine +
                "' where ID_VARIANTA = " + other_key + ";\nupdate VARIANTA set VARIANTA = '" + other + "'" + w;
    }
  }
  // The station's edits of the rows of patients and variants of their own, main's changes
  // of those codes (and of the price lists' codes) as of the partners'.
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string k = own(i);
    const std::string edit = std::string("'GQ-") + cases[i].what + "'";
    Exec(given, "update VAKCINACE_ODCERVENI set SARZE = " + edit + ", ST = 'U' where ID_VAKCINACE_ODCERVENI = " + k +
                    ";\nupdate KOPROLOGIE set VYSLEDEK = " + edit + ", ST = 'U' where ID_KOPROLOGIE = " + k +
                    ";\nupdate VARIANTA_SKLAD set UMISTENI = " + edit + ", ST = 'U' where ID_VARIANTA_SKLAD = " + k +
                    ";\nupdate VARIANTA_CENIK set CENA = " + std::to_string(101 + i) +
                    ", ST = 'U' where ID_VARIANTA_CENIK = " + k + ";\nupdate ODDELENI set ID_CENIK = " + k +
                    ", ST = 'U' where ID_ODDELENI = " + k + ";\nupdate FARMA set FARMA_NAZEV = " + edit +
                    ", ST = 'U' where ID_FARMA = " + k + ";");
    for (const char* table : {"PACIENT", "VARIANTA", "CENIK", "KATASTR"}) {
      const std::string t = table;
      const std::string w = " where ID_" + t + " = " + k + ";\n";
      const std::string what = cases[i].what;
      if (what == "rename") script += "update " + t + " set " + t + " = 'GQX-' || ID_" + t + w;
      if (what == "empty") script += "update " + t + " set " + t + " = ''" + w;
      if (what == "blanks") script += "update " + t + " set " + t + " = '   '" + w;
      if (what == "null") script += "update " + t + " set " + t + " = null" + w;
      if (what == "swap")
        script += "update " + t + " set " + t + " = 'GQ-SWAP'" + w + "update " + t + " set " + t + " = 'GQ" +
                  t.substr(0, 1) + std::to_string(i + 1) + "' where ID_" + t + " = " + own(5) + ";\nupdate " + t +
                  " set " + t + " = 'GQ" + t.substr(0, 1) + "6'" + w;
    }
  }
  Exec(given, "update VAKCINACE_ODCERVENI set SARZE = 'GQ-gone', ST = 'U' where ID_VAKCINACE_ODCERVENI = 900007;\n"
              "update VARIANTA_SKLAD set UMISTENI = 'GQ-gone', ST = 'U' where ID_VARIANTA_SKLAD = 900007;");
  script += "delete from VAKCINACE_ODCERVENI where ID_VAKCINACE_ODCERVENI = 900007;\n"
            "delete from VARIANTA_SKLAD where ID_VARIANTA_SKLAD = 900007;\n";
  Exec(Main(), script);
  Pack(given, 1);
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  EXPECT_EQ(M("select ID_VARIANTA || '|' || count(*) as V from VAKCINACE_ODCERVENI where SARZE = 'GQ-gone' group by "
              "ID_VARIANTA"),
            own(4) + "|1")
      << Log(1);
  EXPECT_EQ(M("select ID_VARIANTA || '|' || ID_SKLAD || '|' || count(*) as V from VARIANTA_SKLAD where UMISTENI = "
              "'GQ-gone' group by ID_VARIANTA, ID_SKLAD"),
            own(4) + "|2|1")
      << Log(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string k = own(i);
    const std::string edit = std::string("GQ-") + cases[i].what;
    EXPECT_EQ(M("select ID_PACIENT || '|' || SARZE as V from VAKCINACE_ODCERVENI where ID_VAKCINACE_ODCERVENI = " + k),
              k + "|" + edit)
        << cases[i].what << ": the given patient's vaccination\n" << Log(1);
    EXPECT_EQ(M("select ID_PACIENT || '|' || VYSLEDEK as V from KOPROLOGIE where ID_KOPROLOGIE = " + k), k + "|" + edit)
        << cases[i].what << ": the given patient's coprology result\n" << Log(1);
    EXPECT_EQ(M("select ID_VARIANTA || '|' || ID_SKLAD || '|' || UMISTENI as V from VARIANTA_SKLAD where "
                "ID_VARIANTA_SKLAD = " + k),
              k + "|1|" + edit)
        << cases[i].what << ": the given variant's stock attribute\n" << Log(1);
    EXPECT_EQ(M("select ID_VARIANTA || '|' || ID_CENIK || '|' || cast(CENA as integer) as V from VARIANTA_CENIK where "
                "ID_VARIANTA_CENIK = " + k),
              k + "|1|" + std::to_string(101 + i))
        << cases[i].what << ": the given variant's price\n" << Log(1);
    EXPECT_EQ(M("select ID_CENIK as V from ODDELENI where ID_ODDELENI = " + k), k)
        << cases[i].what << ": the department's price list\n" << Log(1);
    EXPECT_EQ(M("select ID_KATASTR || '|' || FARMA_NAZEV as V from FARMA where ID_FARMA = " + k), k + "|" + edit)
        << cases[i].what << ": the farm's cadastral area\n" << Log(1);
  }
  // Each row once, the swap's other patient's and variant's untouched.
  EXPECT_EQ(M("select count(*) || '|' || sum(iif(ID_VAKCINACE_ODCERVENI = " + own(5) + " and SARZE = 'GQ0' and " +
              "ID_PACIENT = " + own(5) + ", 1, 0)) as V from VAKCINACE_ODCERVENI where SARZE starting with 'GQ' and "
              "SARZE <> 'GQ-gone'"),
            "6|1");
  EXPECT_EQ(M("select count(*) || '|' || sum(iif(ID_KOPROLOGIE = " + own(5) + " and VYSLEDEK = 'GQ0' and " +
              "ID_PACIENT = " + own(5) + ", 1, 0)) as V from KOPROLOGIE where VYSLEDEK starting with 'GQ'"),
            "6|1");
  EXPECT_EQ(M("select count(*) || '|' || sum(iif(ID_VARIANTA_SKLAD = " + own(5) + " and UMISTENI = 'GQ0' and " +
              "ID_VARIANTA = " + own(5) + ", 1, 0)) as V from VARIANTA_SKLAD where UMISTENI starting with 'GQ' and "
              "UMISTENI <> 'GQ-gone'"),
            "6|1");
  EXPECT_EQ(M("select count(*) || '|' || sum(iif(ID_VARIANTA_CENIK = " + own(5) + " and CENA = 1, 1, 0)) as V from "
              "VARIANTA_CENIK where ID_VARIANTA >= 900001"),
            "6|1");
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(M("select min(ID_VARIANTA) || '/' || count(*) as V from VAKCINACE_ODCERVENI where SARZE = 'GPV-" +
                std::string(cases[i].what) + "'"),
              variants[i] + "/1")
        << cases[i].what << ": the new vaccination\n" << Log(1);
  for (const Case& c : cases) {
    EXPECT_EQ(M("select ID_PARTNER as V from PACIENT where ID_PACIENT = " + c.patient), c.partner)
        << c.what << ": the given patient moved\n" << Log(1);
    EXPECT_EQ(M("select JMENO as V from PACIENT where ID_PACIENT = " + c.patient), std::string("GP-") + c.what);
    EXPECT_EQ(M("select min(ID_PARTNER) || '/' || count(*) as V from PACIENT where PACIENT = 'GPN-" +
                std::string(c.what) + "'"),
              c.partner + "/1")
        << c.what << ": the new patient\n" << Log(1);
  }
  EXPECT_EQ(M("select cast(list(ID_PACIENT) as varchar(100)) as V from VYSETRENI_NA_VZTEKLINU where POZNAMKA = "
              "'GP-obnoveno'"),
            examined)
      << Log(1);
  EXPECT_EQ(M("select ID_PARTNER || '|' || JMENO as V from PACIENT where ID_PACIENT = " + follower),
            uncoded + "|GP-k bez kódu")
      << Log(1);
  for (size_t n = 0; n < movers.size(); ++n) {
    SCOPED_TRACE("a patient moved to a new partner coded " + uncoded_spellings[n]);
    EXPECT_EQ(M("select count(*) as V from PACIENT where ID_PACIENT = " + movers[n] + " and JMENO = 'GP-k novému bez "
                "kódu'"),
              "0")
        << Log(1);
    EXPECT_EQ(Q1(given, "select count(*) as V from PACIENT where ID_PACIENT = " + movers[n] + " and ST is not null"),
              "1");
  }
  EXPECT_EQ(M("select count(*) as V from PARTNER where PARTNER_NAZEV = 'GP-nový bez kódu'"), "0");
  EXPECT_TRUE(Has(Log(1), "nadřazený záznam PARTNER bez kódu není v hlavní databázi")) << Log(1);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(M("select min(ID_VARIANTA) || '|' || min(ID_SKLAD) || '|' || count(*) as V from VARIANTA_SKLAD where "
                "UMISTENI = 'XQN-" + std::string(cases[i].what) + "'"),
              own(i) + "|900001|1")
        << cases[i].what << ": the new stock attribute\n" << Log(1);
  EXPECT_EQ(M("select ID_VARIANTA || '|' || UMISTENI as V from VARIANTA_SKLAD where ID_VARIANTA_SKLAD = 900008"),
            own(5) + "|XQ0");
  EXPECT_EQ(M("select min(ID_SKLAD) || '|' || count(*) as V from VARIANTA_SKLAD where UMISTENI = 'XQ-twice'"),
            "900002|1")
      << Log(1);
  EXPECT_EQ(M("select min(ID_SKLAD) || '|' || count(*) as V from VARIANTA_CENIK where CENA = 77 and ID_VARIANTA = 1"),
            "900002|1")
      << Log(1);
}

TEST_F(MldrMainEditsDb, AGivenRowEitherSideHungOnAnotherParentTakesTheStationsEditInItsOwnRowOnce) {
  // Rows main gave the station, each under a patient or variant of its own (A): a
  // vaccination, a coprology result, a rabies examination, a stock attribute and a price.
  // Between the rounds one side hangs each on another parent (B): main (another program),
  // or the station. The station edits a text of each. Each row arrives once, in its own
  // row, under B, with the station's text.
  const std::string st = dir_.File("stations/first.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  const std::vector<std::string> sides = {"main", "station"};
  const auto key = [](size_t side, size_t n) { return std::to_string(910001 + side * 10 + n); };
  std::string fixture;
  for (size_t s = 0; s < sides.size(); ++s) {
    const std::string k = key(s, 0), a = key(s, 1), b = key(s, 2), n = std::to_string(s);
    for (const std::string& p : {a, b})
      fixture += "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select " + p + ", 'GRP" + p +
                 "', 'GR', ID_PARTNER from PACIENT where ID_PACIENT = 1;\n"
                 "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, "
                 "ID_MERNA_JEDNOTKA_VY) select " + p + ", 'GRV" + p + "', 'GR', ID_MERNA_JEDNOTKA_SK, "
                 "ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n";
    fixture +=
        "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, "
        "VARIANTA, VARIANTA_NAZEV, DATUM, SARZE) select " + k + ", " + a + ", -1, ID_VARIANTA, VARIANTA, "
        "VARIANTA_NAZEV, '2026-05-02', 'GR0' from VARIANTA where ID_VARIANTA = 1;\n"
        "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, ID_DOKLAD_POLOZKA, VYSLEDEK, ZALOZENI_ZAZNAMU) values (" +
        k + ", " + a + ", -1, 'GR0', '2026-05-02');\n"
        "insert into VYSETRENI_NA_VZTEKLINU (ID_VYSETRENI_NA_VZTEKLINU, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, "
        "POZNAMKA) values (" + k + ", " + a + ", 'GR', '2026-05-02', 'GR0');\n"
        "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI) select " + k + ", " +
        a + ", ID_SKLAD, SKLAD, 'GR0' from SKLAD where ID_SKLAD = 1;\n"
        "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA) select " +
        k + ", " + a + ", S.ID_SKLAD, S.SKLAD, C.ID_CENIK, C.CENIK, 1 from SKLAD S, CENIK C where S.ID_SKLAD = 1 and "
        "C.ID_CENIK = 1;\n";
  }
  Exec(Main(), fixture);
  Pack(st, 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  const std::string given = Unpack(1, "given.fdb");
  struct Row {
    const char* table;
    const char* parent;  // the parent's key column
    const char* text;    // the column the station edits
  };
  const std::vector<Row> rows = {{"VAKCINACE_ODCERVENI", "ID_PACIENT", "SARZE"},
                                 {"KOPROLOGIE", "ID_PACIENT", "VYSLEDEK"},
                                 {"VYSETRENI_NA_VZTEKLINU", "ID_PACIENT", "POZNAMKA"},
                                 {"VARIANTA_SKLAD", "ID_VARIANTA", "UMISTENI"},
                                 {"VARIANTA_CENIK", "ID_VARIANTA", "CENA"}};
  std::string main_script, station_script;
  for (size_t s = 0; s < sides.size(); ++s)
    for (const Row& r : rows) {
      const std::string t = r.table, w = " where ID_" + t + " = " + key(s, 0) + ";\n";
      const std::string edit = t == "VARIANTA_CENIK" ? std::to_string(201 + s) : "'GR-" + sides[s] + "'";
      (s == 0 ? main_script : station_script) += "update " + t + " set " + r.parent + " = " + key(s, 2) + w;
      station_script += "update " + t + " set " + r.text + " = " + edit + ", ST = 'U'" + w;
    }
  Exec(Main(), main_script);
  Exec(given, station_script);
  Pack(given, 1);
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  for (size_t s = 0; s < sides.size(); ++s)
    for (const Row& r : rows) {
      const std::string t = r.table;
      const std::string edit = t == "VARIANTA_CENIK" ? std::to_string(201 + s) : "GR-" + sides[s];
      const std::string text = t == "VARIANTA_CENIK" ? "cast(" + std::string(r.text) + " as integer)" : r.text;
      EXPECT_EQ(M("select cast(list(ID_" + t + " || '|' || " + r.parent + ") as varchar(200)) as V from " + t +
                  " where " + text + " = '" + edit + "'"),
                key(s, 0) + "|" + key(s, 2))
          << sides[s] << ": " << t << "\n" << Log(1);
      EXPECT_EQ(M("select count(*) as V from " + t + " where " + r.parent + " in (" + key(s, 1) + ", " + key(s, 2) +
                  ")"),
                "1")
          << sides[s] << ": " << t << "\n" << Log(1);
    }
}

TEST_F(MldrMainEditsDb, AGivenRowMainMovedTakesTheStationsEditThoughAnotherMainRowHasItsNaturalKey) {
  // Rows main gave the station under patient A: a vaccination, a coprology result, a rabies
  // examination, a file, a lab result and an image. Between the rounds another program
  // moves each on main, to patient B or to another day, and adds a row of its own under A
  // with the natural key the station's row still has (patient, day, name). The same for rows
  // of no patient, a trip and a sales receipt, moved to another day or number. The station
  // edits a text of each. The edit lands in the row of the key main gave it, wherever main
  // moved it, never in main's other row.
  const std::string st = dir_.File("stations/first.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  struct Row {
    const char* table;
    const char* date;  // the day column of the natural key
    const char* text;  // the column the station edits
    std::string insert;  // the columns after the key and the patient; the values after them
  };
  const std::vector<Row> rows = {
      {"VAKCINACE_ODCERVENI", "DATUM", "SARZE",
       "ID_DOKLAD_POLOZKA, ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, DATUM, SARZE) select {K}, {P}, -1, ID_VARIANTA, "
       "VARIANTA, VARIANTA_NAZEV, '2026-05-02', '{T}' from VARIANTA where ID_VARIANTA = 1"},
      {"KOPROLOGIE", "ZALOZENI_ZAZNAMU", "VYSLEDEK",
       "ID_DOKLAD_POLOZKA, ZALOZENI_ZAZNAMU, VYSLEDEK) values ({K}, {P}, -1, '2026-05-02', '{T}')"},
      {"VYSETRENI_NA_VZTEKLINU", "ZALOZENI_ZAZNAMU", "POZNAMKA",
       "VYSLEDEK, ZALOZENI_ZAZNAMU, POZNAMKA) values ({K}, {P}, 'MV', '2026-05-02', '{T}')"},
      {"SOUBOR", "DATUM", "NAZEV_SOUBORU", "POPIS, DATUM, NAZEV_SOUBORU) values ({K}, {P}, 'MV', '2026-05-02', '{T}')"},
      {"LABVH", "DATUM", "LABORATOR",
       "NAZEV, DATUM, CAS, LABORATOR) values ({K}, {P}, 'MV', '2026-05-02', '10:15:00', '{T}')"},
      {"OBRAZOVA_DOKUMENTACE", "ZALOZENI_ZAZNAMU", "POPIS",
       "ID_SKUPINA, TYP_ZAZNAMU, NAZEV, TYP_SOUBORU, ZALOZENI_ZAZNAMU, POPIS) values ({K}, {P}, 920990, 1, 'MV', "
       "'JPG', '2026-05-02', '{T}')"}};
  struct Loose {
    const char* table;
    const char* moved;   // the natural key's column main changes, and its new value
    const char* text;    // the column the station edits
    std::string insert;  // the columns after the key; the values after them ({N}: the given row's key)
  };
  const std::vector<Loose> loose = {
      {"CESTA", "DATUM", "KAM",
       "DATUM, HODINA_ODJEZDU, HODINA_PRIJEZDU, ID_VARIANTA, ID_DOKLAD_POLOZKA, KAM) values ({K}, '2026-05-02', "
       "'07:00:00', '07:30:00', -1, -1, '{T}')"},
      {"PRODEJKA", "PRODEJKA", "VLASTNI_ZASTUPCE",
       "PRODEJKA, ZALOZENI_ZAZNAMU, VLASTNI_ZASTUPCE) values ({K}, 'MVP{N}', '2026-05-02', '{T}')"}};
  const auto loose_key = [](size_t r, int twin) { return std::to_string(920501 + r * 2 + twin); };
  const std::vector<std::string> moves = {"patient", "day"};
  const auto key = [](size_t m, size_t r, int twin) { return std::to_string(920001 + m * 100 + r * 2 + twin); };
  const auto patient = [](size_t m, int b) { return std::to_string(920901 + m * 2 + b); };
  const auto fill = [](std::string text, const std::string& k, const std::string& p, const std::string& t) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{K}", k}, {"{P}", p}, {"{T}", t}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  std::string fixture = "insert into SKUPINA_OBRAZOVE_DOKUMENTACE (ID_SKUPINA, NAZEV, TYP) values (920990, 'MV', 1);\n";
  for (size_t m = 0; m < moves.size(); ++m) {
    for (int b = 0; b < 2; ++b)
      fixture += "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select " + patient(m, b) + ", 'MV" +
                 patient(m, b) + "', 'MV', ID_PARTNER from PACIENT where ID_PACIENT = 1;\n";
    for (size_t r = 0; r < rows.size(); ++r)
      fixture += "insert into " + std::string(rows[r].table) + " (ID_" + rows[r].table + ", ID_PACIENT, " +
                 fill(rows[r].insert, key(m, r, 0), patient(m, 0), "MV0") + ";\n";
  }
  const auto fill_loose = [&fill, &loose_key](const std::string& text, size_t r, int twin, const std::string& t) {
    std::string filled = fill(text, loose_key(r, twin), "", t);
    for (size_t at; (at = filled.find("{N}")) != std::string::npos;) filled.replace(at, 3, loose_key(r, 0));
    return filled;
  };
  const auto moved_value = [](const Loose& l, const std::string& k) {
    return std::string(l.moved) == "DATUM" ? std::string("'2026-05-09'") : "'MVQ" + k + "'";
  };
  for (size_t r = 0; r < loose.size(); ++r)
    fixture += "insert into " + std::string(loose[r].table) + " (ID_" + loose[r].table + ", " +
               fill_loose(loose[r].insert, r, 0, "MV0") + ";\n";
  Exec(Main(), fixture);
  Pack(st, 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  const std::string given = Unpack(1, "given.fdb");
  std::string main_script, station_script;
  for (size_t m = 0; m < moves.size(); ++m)
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::string t = rows[r].table, w = " where ID_" + t + " = " + key(m, r, 0) + ";\n";
      main_script += "update " + t + " set " +
                     (moves[m] == "patient" ? "ID_PACIENT = " + patient(m, 1)
                                            : std::string(rows[r].date) + " = '2026-05-09'") +
                     w + "insert into " + t + " (ID_" + t + ", ID_PACIENT, " +
                     fill(rows[r].insert, key(m, r, 1), patient(m, 0), "MV-twin") + ";\n";
      station_script += "update " + t + " set " + rows[r].text + " = 'MV-" + moves[m] + "', ST = 'U'" + w;
    }
  for (size_t r = 0; r < loose.size(); ++r) {
    const std::string t = loose[r].table, w = " where ID_" + t + " = " + loose_key(r, 0) + ";\n";
    main_script += "update " + t + " set " + loose[r].moved + " = " + moved_value(loose[r], loose_key(r, 0)) + w +
                   "insert into " + t + " (ID_" + t + ", " + fill_loose(loose[r].insert, r, 1, "MV-twin") + ";\n";
    station_script += "update " + t + " set " + loose[r].text + " = 'MV-own', ST = 'U'" + w;
  }
  Exec(Main(), main_script);
  Exec(given, station_script);
  Pack(given, 1);
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  for (size_t r = 0; r < loose.size(); ++r) {
    SCOPED_TRACE(loose[r].table);
    const std::string t = loose[r].table;
    const std::string moved = std::string(loose[r].moved) == "DATUM" ? "datetostr(DATUM, '%d.%m.%Y')" : loose[r].moved;
    EXPECT_EQ(M("select cast(list(ID_" + t + " || '|' || " + moved + ") as varchar(200)) as V from " + t + " where " +
                loose[r].text + " = 'MV-own'"),
              loose_key(r, 0) + "|" +
                  (moved == loose[r].moved ? "MVQ" + loose_key(r, 0) : std::string("09.05.2026")))
        << Log(1);
    EXPECT_EQ(M("select " + std::string(loose[r].text) + " as V from " + t + " where ID_" + t + " = " +
                loose_key(r, 1)),
              "MV-twin")
        << Log(1);
  }
  for (size_t m = 0; m < moves.size(); ++m)
    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE(moves[m] + ": " + rows[r].table);
      const std::string t = rows[r].table;
      const std::string place = moves[m] == "patient" ? patient(m, 1) + "|02.05.2026" : patient(m, 0) + "|09.05.2026";
      EXPECT_EQ(M("select cast(list(ID_" + t + " || '|' || ID_PACIENT || '|' || datetostr(" + rows[r].date +
                  ", '%d.%m.%Y')) as varchar(200)) as V from " + t + " where " + rows[r].text + " = 'MV-" + moves[m] +
                  "'"),
                key(m, r, 0) + "|" + place)
          << Log(1);
      EXPECT_EQ(M("select " + std::string(rows[r].text) + " as V from " + t + " where ID_" + t + " = " + key(m, r, 1)),
                "MV-twin")
          << Log(1);
      EXPECT_EQ(M("select count(*) as V from " + t + " where ID_PACIENT in (" + patient(m, 0) + ", " + patient(m, 1) +
                  ")"),
                "2")
          << Log(1);
    }
}

TEST_F(MldrMainEditsDb, ARequestAndItsCaseAreFoundByTheKeysMainGaveThemUnder) {
  // Requests main gave the station, each of a patient A of its own in its case C (A has a
  // second case C2): another program changes each on main between the rounds, then the
  // station edits the request's text, or adds a request of its own in C. The edit lands in
  // main's request of the key it was given under, once, its case and the case's name as
  // main's row has them; a new request lands in main's case of the key the station was
  // given it under, named as main names it now.
  const std::string st = dir_.File("stations/first.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  struct Row {
    const char* name;
    const char* main_edit;  // {A}: patient, {B}: another patient, {C}/{C2}: A's cases, {CB}: B's, {K}: request
    bool added;             // the station adds a request in C rather than edit main's
    const char* patient;    // the request's patient afterwards
    const char* kase;       // its case
    const char* number;     // its number ({K}: as given)
    int twins;              // main's other requests of A and B
  };
  const std::vector<Row> rows = {
      {"patient code NULL", "update PACIENT set PACIENT = null where ID_PACIENT = {A}", false, "{A}", "{C}", "ZQ{K}",
       0},
      {"patient code ''", "update PACIENT set PACIENT = '' where ID_PACIENT = {A}", false, "{A}", "{C}", "ZQ{K}", 0},
      {"patient code blanks", "update PACIENT set PACIENT = '   ' where ID_PACIENT = {A}", false, "{A}", "{C}", "ZQ{K}",
       0},
      {"patient renamed", "update PACIENT set PACIENT = 'ZR{A}' where ID_PACIENT = {A}", false, "{A}", "{C}", "ZQ{K}",
       0},
      {"number renamed", "update ZADANKA set ZADANKA = 'ZN{K}' where ID_ZADANKA = {K}", false, "{A}", "{C}", "ZN{K}",
       0},
      {"moved beside a twin",
       "update ZADANKA set ID_PACIENT = {B}, ID_PRIPAD = {CB}, PRIPAD = 'ZQ-B' where ID_ZADANKA = {K};\n"
       "insert into ZADANKA (ID_ZADANKA, ID_PACIENT, ID_PRIPAD, PRIPAD, ZADANKA, TEXT, ZALOZENI_ZAZNAMU) values "
       "({K}9, {A}, {C}, 'ZQ-C', 'ZQ{K}', 'ZQ-twin', '2026-05-02')",
       false, "{B}", "{CB}", "ZQ{K}", 1},
      {"case swapped, edit",
       "update PRIPAD set PRIPAD = 'ZQ-X' where ID_PRIPAD = {C};\nupdate PRIPAD set PRIPAD = 'ZQ-C' where ID_PRIPAD = "
       "{C2};\nupdate PRIPAD set PRIPAD = 'ZQ-C2' where ID_PRIPAD = {C}",
       false, "{A}", "{C}", "ZQ{K}", 0},
      {"case renamed, added", "update PRIPAD set PRIPAD = 'ZQ-R' where ID_PRIPAD = {C}", true, "{A}", "{C}", "", 1},
      {"case swapped, added",
       "update PRIPAD set PRIPAD = 'ZQ-X' where ID_PRIPAD = {C};\nupdate PRIPAD set PRIPAD = 'ZQ-C' where ID_PRIPAD = "
       "{C2};\nupdate PRIPAD set PRIPAD = 'ZQ-C2' where ID_PRIPAD = {C}",
       true, "{A}", "{C}", "", 1}};
  const auto fill = [](std::string text, size_t r) {
    const int a = 930001 + static_cast<int>(r) * 10;
    const std::pair<std::string, int> keys[] = {{"{A}", a}, {"{B}", a + 1}, {"{C2}", a + 3}, {"{CB}", a + 4},
                                                {"{C}", a + 2}, {"{K}", a + 5}};
    for (const auto& [from, to] : keys)
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), std::to_string(to));
    return text;
  };
  std::string fixture;
  for (size_t r = 0; r < rows.size(); ++r)
    fixture += fill(
        "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select {A}, 'ZQ{A}', 'ZQ', ID_PARTNER from "
        "PACIENT where ID_PACIENT = 1;\n"
        "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select {B}, 'ZQ{B}', 'ZQ', ID_PARTNER from "
        "PACIENT where ID_PACIENT = 1;\n"
        "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU) values ({C}, {A}, 'ZQ-C', 'O', "
        "'2026-05-01');\n"
        "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU) values ({C2}, {A}, 'ZQ-C2', "
        "'N', '2026-05-01');\n"
        "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU) values ({CB}, {B}, 'ZQ-B', 'O', "
        "'2026-05-01');\n"
        "insert into ZADANKA (ID_ZADANKA, ID_PACIENT, ID_PRIPAD, PRIPAD, ZADANKA, TEXT, ZALOZENI_ZAZNAMU) values ({K}, "
        "{A}, {C}, 'ZQ-C', 'ZQ{K}', 'ZQ0', '2026-05-02');\n",
        r);
  Exec(Main(), fixture);
  Pack(st, 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  const std::string given = Unpack(1, "given.fdb");
  std::string main_script, station_script;
  for (size_t r = 0; r < rows.size(); ++r) {
    main_script += fill(rows[r].main_edit, r) + ";\n";
    station_script +=
        fill(rows[r].added ? "insert into ZADANKA (ID_ZADANKA, ID_PACIENT, ID_PRIPAD, PRIPAD, ZADANKA, TEXT, "
                             "ZALOZENI_ZAZNAMU, ST) values (gen_id(GEN_ZADANKA, 1), {A}, {C}, 'ZQ-C', 'ZS{K}', "
                             "'ZQ-edit', '2026-05-03', 'I');\n"
                           : "update ZADANKA set TEXT = 'ZQ-edit', ST = 'U' where ID_ZADANKA = {K};\n",
             r);
  }
  Exec(Main(), main_script);
  Exec(given, station_script);
  Pack(given, 1);
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  const std::string log = Log(1);
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    const std::string patients = fill("{A}, {B}", r);
    const std::string kase = fill(row.kase, r);
    EXPECT_EQ(M("select cast(list(" + std::string(row.added ? "" : "ID_ZADANKA || '|' || ") +
                "ID_PACIENT || '|' || ID_PRIPAD || '|' || PRIPAD || '|' || ZADANKA) as varchar(200)) as V from "
                "ZADANKA where TEXT like 'ZQ-edit' and ID_PACIENT in (" + patients + ")"),
              (row.added ? "" : fill("{K}|", r)) + fill(row.patient, r) + "|" + kase + "|" +
                  (row.added ? M("select PRIPAD as V from PRIPAD where ID_PRIPAD = " + kase)
                             : std::string(kase == fill("{CB}", r) ? "ZQ-B" : "ZQ-C")) +
                  "|" +
                  (row.added ? fill("ZS{K}", r) : fill(row.number, r)))
        << log;
    EXPECT_EQ(M("select count(*) as V from ZADANKA where ID_PACIENT in (" + patients + ")"),
              std::to_string(1 + row.twins))
        << log;
    EXPECT_EQ(M("select count(*) as V from PRIPAD where ID_PACIENT in (" + patients + ")"), "3") << log;
  }
  EXPECT_EQ(M("select cast(TEXT as varchar(20)) as V from ZADANKA where ID_ZADANKA = " + fill("{K}9", 5)), "ZQ-twin")
      << log;
}

TEST_F(MldrMainEditsDb, AStationsNewRowFindsTheParentMainGaveItByThatKeyBeforeAnyText) {
  // Parents the station's new rows name by a text beside their key: an image's group (name
  // and type), a lab result's head (patient, name, day, time), a trip's owner's-account item
  // (day, time), the recipe book's area and group, a patient category, a visit's author
  // (short name), a vaccination's variant. Main gave each to the station; another program
  // then renames it, swaps its text with another's, or moves it and adds a row of its own
  // with the text the station's parent still has. The station's new row lands under main's
  // row of the key the station was given its parent under, with the parent's text as main
  // has it, and no parent comes in a second time. Likewise the station's edit of a
  // sub-category or recipe group main gave it whose parent main renamed or swapped, and of
  // a code-list row whose code main swapped with another's: it lands in its own row.
  const std::string patient =
      "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select {0}, 'NQ{0}', 'NQ', ID_PARTNER from "
      "PACIENT where ID_PACIENT = 1;\n";
  const std::string groups =
      "insert into SKUPINA_OBRAZOVE_DOKUMENTACE (ID_SKUPINA, NAZEV, TYP) values ({1}, 'IGA{0}', 3);\n"
      "insert into SKUPINA_OBRAZOVE_DOKUMENTACE (ID_SKUPINA, NAZEV, TYP) values ({2}, 'IGB{0}', 3);\n";
  const std::string image =
      "insert into OBRAZOVA_DOKUMENTACE (ID_OBRAZOVA_DOKUMENTACE, ID_PACIENT, ID_SKUPINA, TYP_ZAZNAMU, NAZEV, "
      "TYP_SOUBORU, ZALOZENI_ZAZNAMU, ST) values (gen_id(GEN_OBRAZOVA_DOKUMENTACE, 1), {0}, {1}, 3, 'IQ{0}', 'JPG', "
      "'2026-05-04', 'I');\n";
  const std::vector<Check> image_checks = {
      {"select list(ID_SKUPINA || '|' || TYP_ZAZNAMU) from OBRAZOVA_DOKUMENTACE where NAZEV = 'IQ{0}'", "{1}|3"},
      {"select count(*) from SKUPINA_OBRAZOVE_DOKUMENTACE where NAZEV containing '{0}'", "2"}};
  const std::string areas =
      "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, IS_RECEPT) values ({1}, -1, 'RA{0}', 'N');\n"
      "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, IS_RECEPT) values ({3}, -1, 'RB{0}', 'N');\n"
      "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, IS_RECEPT) values ({2}, {1}, 'RA{0}', 'RG{0}', "
      "'N');\n";
  const std::string new_group =
      "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, IS_RECEPT, ST) values (gen_id(GEN_RECEPTAR, 1), "
      "{1}, 'RA{0}', 'RN{0}', 'N', 'I');\n";
  const std::string categories =
      "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA) values ({1}, -1, "
      "'KQ{0}');\n"
      "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA) values ({2}, -1, "
      "'KP{0}');\n";
  const std::string new_category =
      "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA, PREDEK, ST) values "
      "(gen_id(GEN_KATEGORIE_PACIENTA, 1), {1}, 'KS{0}', 'KQ{0}', 'I');\n";
  // A visit the station adds, written by a user main gave it (the memory import).
  const std::string users =
      "insert into PRIPAD (ID_PRIPAD, ID_PACIENT, PRIPAD, AKTIVNI, ZALOZENI_ZAZNAMU) values ({1}, {0}, 'NQC', 'O', "
      "'2026-05-01');\n"
      "insert into UZIVATEL_NEW (ID_UZIVATEL, ZKRATKA, JMENO) values ({2}, 'UQ{0}', 'UQ');\n"
      "insert into UZIVATEL_NEW (ID_UZIVATEL, ZKRATKA, JMENO) values ({3}, 'UP{0}', 'UP');\n";
  const std::string visit =
      "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_PRIPAD, PRIPAD, ID_DOKLAD, DATUM, CAS, "
      "ZALOZENI_ZAZNAMU, DIAGNOZA_POPIS, ID_ZALOZIL, ST) values (gen_id(GEN_DENNI_ZAZNAM, 1), {0}, {1}, 'NQC', -1, "
      "'2026-05-06', '12:00:00', '2026-05-06', 'DQ{0}', {2}, 'I');\n";
  std::vector<Row> rows = {
      {"image group renamed", patient + groups, "update SKUPINA_OBRAZOVE_DOKUMENTACE set NAZEV = 'IGR{0}' where "
       "ID_SKUPINA = {1};\n", image, image_checks},
      {"image groups swapped", patient + groups,
       "update SKUPINA_OBRAZOVE_DOKUMENTACE set NAZEV = 'IGX{0}' where ID_SKUPINA = {1};\n"
       "update SKUPINA_OBRAZOVE_DOKUMENTACE set NAZEV = 'IGA{0}' where ID_SKUPINA = {2};\n"
       "update SKUPINA_OBRAZOVE_DOKUMENTACE set NAZEV = 'IGB{0}' where ID_SKUPINA = {1};\n",
       image, image_checks},
      {"lab head moved beside a twin",
       patient + "insert into LABVH (ID_LABVH, ID_PACIENT, NAZEV, DATUM, CAS) values ({1}, {0}, 'LQ', '2026-05-02', "
                 "'10:00:00');\ninsert into LABVD (ID_LABVH, ID_LABVD, KOD) values ({1}, 1, 'LQA');\n",
       "update LABVH set CAS = '11:00:00' where ID_LABVH = {1};\n"
       "insert into LABVH (ID_LABVH, ID_PACIENT, NAZEV, DATUM, CAS) values ({2}, {0}, 'LQ', '2026-05-02', "
       "'10:00:00');\n",
       "insert into LABVD (ID_LABVH, ID_LABVD, KOD, ST) values ({1}, 2, 'LQ{0}', 'I');\n",
       {{"select list(ID_LABVH || '|' || ID_LABVD) from LABVD where KOD = 'LQ{0}'", "{1}|2"}}},
      {"trip's item moved beside a twin",
       "insert into DOKLAD_POLOZKA_UM (ID_DOKLAD_POLOZKA, ID_DOKLAD, ZALOZENI_ZAZNAMU, CAS) select {1}, "
       "max(ID_DOKLAD), '2026-05-02', '09:00:00' from DOKLAD;\n",
       "update DOKLAD_POLOZKA_UM set CAS = '09:30:00' where ID_DOKLAD_POLOZKA = {1};\n"
       "insert into DOKLAD_POLOZKA_UM (ID_DOKLAD_POLOZKA, ID_DOKLAD, ZALOZENI_ZAZNAMU, CAS) select {2}, ID_DOKLAD, "
       "'2026-05-02', '09:00:00' from DOKLAD_POLOZKA_UM where ID_DOKLAD_POLOZKA = {1};\n",
       "insert into CESTA (ID_CESTA, DATUM, HODINA_ODJEZDU, HODINA_PRIJEZDU, ID_VARIANTA, ID_DOKLAD_POLOZKA, ODKUD, "
       "ST) values (gen_id(GEN_CESTA, 1), '2026-05-05', '08:00:00', '08:40:00', -1, {1}, 'TQ{0}', 'I');\n",
       {{"select list(ID_DOKLAD_POLOZKA) from CESTA where ODKUD = 'TQ{0}'", "{1}"}}},
      {"recipe area renamed", areas, "update RECEPTAR set OBLAST = 'RR{0}' where ID_RECEPTAR in ({1}, {2});\n",
       new_group,
       {{"select list(ID_PREDEK || '|' || OBLAST) from RECEPTAR where SKUPINA = 'RN{0}'", "{1}|RR{0}"},
        {"select count(*) from RECEPTAR where OBLAST containing '{0}'", "4"}}},
      {"recipe areas swapped", areas,
       "update RECEPTAR set OBLAST = 'RX{0}' where ID_RECEPTAR = {1};\n"
       "update RECEPTAR set OBLAST = 'RA{0}' where ID_RECEPTAR = {3};\n"
       "update RECEPTAR set OBLAST = 'RB{0}' where ID_RECEPTAR in ({1}, {2});\n",
       new_group,
       {{"select list(ID_PREDEK || '|' || OBLAST) from RECEPTAR where SKUPINA = 'RN{0}'", "{1}|RB{0}"},
        {"select count(*) from RECEPTAR where OBLAST containing '{0}'", "4"}}},
      {"recipe group renamed", areas, "update RECEPTAR set SKUPINA = 'RS{0}' where ID_RECEPTAR = {2};\n",
       "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, RECEPTAR, IS_RECEPT, ST) values "
       "(gen_id(GEN_RECEPTAR, 1), {2}, 'RA{0}', 'RG{0}', 'RQ{0}', 'A', 'I');\n",
       {{"select list(ID_PREDEK || '|' || OBLAST || '|' || SKUPINA) from RECEPTAR where RECEPTAR = 'RQ{0}'",
         "{2}|RA{0}|RS{0}"},
        {"select count(*) from RECEPTAR where OBLAST containing '{0}'", "4"}}},
      {"visit's author renamed", patient + users,
       "update UZIVATEL_NEW set ZKRATKA = 'UR{0}' where ID_UZIVATEL = {2};\n", visit,
       {{"select list(ID_ZALOZIL) from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'DQ{0}'", "{2}"}}},
      {"visit's authors swapped", patient + users,
       "update UZIVATEL_NEW set ZKRATKA = 'UX{0}' where ID_UZIVATEL = {2};\n"
       "update UZIVATEL_NEW set ZKRATKA = 'UQ{0}' where ID_UZIVATEL = {3};\n"
       "update UZIVATEL_NEW set ZKRATKA = 'UP{0}' where ID_UZIVATEL = {2};\n",
       visit, {{"select list(ID_ZALOZIL) from DENNI_ZAZNAM where DIAGNOZA_POPIS = 'DQ{0}'", "{2}"}}},
      {"patient category renamed", categories,
       "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KR{0}' where ID_KATEGORIE_PACIENTA = {1};\n", new_category,
       {{"select list(ID_PREDEK || '|' || PREDEK) from KATEGORIE_PACIENTA where KATEGORIE_PACIENTA = 'KS{0}'",
         "{1}|KR{0}"}}},
      {"patient categories swapped", categories,
       "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KX{0}' where ID_KATEGORIE_PACIENTA = {1};\n"
       "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KQ{0}' where ID_KATEGORIE_PACIENTA = {2};\n"
       "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KP{0}' where ID_KATEGORIE_PACIENTA = {1};\n",
       new_category,
       {{"select list(ID_PREDEK || '|' || PREDEK) from KATEGORIE_PACIENTA where KATEGORIE_PACIENTA = 'KS{0}'",
         "{1}|KP{0}"}}}};
  // The station's edit of a row main gave it whose parent main renamed (the parent's name
  // is part of the row's natural key), or renamed without its children's copies of the
  // name, or swapped with another's: the edit lands in its own row, under that parent.
  const std::string sub_category =
      "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA, PREDEK) values ({3}, {1}, "
      "'KG{0}', 'KQ{0}');\n";
  const std::string sub_category_edit =
      "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KE{0}', ST = 'U' where ID_KATEGORIE_PACIENTA = {3};\n";
  const std::vector<Check> sub_category_checks = {
      {"select list(ID_PREDEK || '|' || KATEGORIE_PACIENTA) from KATEGORIE_PACIENTA where ID_KATEGORIE_PACIENTA = {3}",
       "{1}|KE{0}"},
      {"select count(*) from KATEGORIE_PACIENTA where KATEGORIE_PACIENTA containing '{0}'", "3"}};
  const std::string group_edit = "update RECEPTAR set SKUPINA = 'RE{0}', ST = 'U' where ID_RECEPTAR = {2};\n";
  const std::vector<Check> group_checks = {
      {"select list(ID_PREDEK || '|' || SKUPINA) from RECEPTAR where ID_RECEPTAR = {2}", "{1}|RE{0}"},
      {"select count(*) from RECEPTAR where OBLAST containing '{0}'", "3"}};
  rows.push_back({"sub-category's parent renamed, the sub-category edited", categories + sub_category,
                  "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KR{0}' where ID_KATEGORIE_PACIENTA = {1};\n"
                  "update KATEGORIE_PACIENTA set PREDEK = 'KR{0}' where ID_KATEGORIE_PACIENTA = {3};\n",
                  sub_category_edit, sub_category_checks});
  rows.push_back({"sub-category's parent renamed alone, the sub-category edited", categories + sub_category,
                  "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KR{0}' where ID_KATEGORIE_PACIENTA = {1};\n",
                  sub_category_edit, sub_category_checks});
  rows.push_back({"sub-category's parent swapped, the sub-category edited and one added", categories + sub_category,
                  "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KX{0}' where ID_KATEGORIE_PACIENTA = {1};\n"
                  "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KQ{0}' where ID_KATEGORIE_PACIENTA = {2};\n"
                  "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KP{0}' where ID_KATEGORIE_PACIENTA = {1};\n"
                  "update KATEGORIE_PACIENTA set PREDEK = 'KP{0}' where ID_KATEGORIE_PACIENTA = {3};\n",
                  sub_category_edit + new_category,
                  {sub_category_checks[0],
                   {"select list(ID_PREDEK) from KATEGORIE_PACIENTA where KATEGORIE_PACIENTA = 'KS{0}'", "{1}"},
                   {"select count(*) from KATEGORIE_PACIENTA where KATEGORIE_PACIENTA containing '{0}'", "4"}}});
  rows.push_back({"sub-category untouched under its renamed parent", categories + sub_category,
                  "update KATEGORIE_PACIENTA set KATEGORIE_PACIENTA = 'KR{0}' where ID_KATEGORIE_PACIENTA = {1};\n",
                  "update KATEGORIE_PACIENTA set ST = 'U' where ID_KATEGORIE_PACIENTA = {3};\n",
                  {{"select list(ID_PREDEK || '|' || KATEGORIE_PACIENTA) from KATEGORIE_PACIENTA where "
                    "ID_KATEGORIE_PACIENTA = {3}",
                    "{1}|KG{0}"},
                   sub_category_checks[1]}});
  rows.push_back({"recipe group's area renamed, the group edited", areas,
                  "update RECEPTAR set OBLAST = 'RR{0}' where ID_RECEPTAR in ({1}, {2});\n", group_edit,
                  group_checks});
  rows.push_back({"recipe group's area renamed alone, the group edited", areas,
                  "update RECEPTAR set OBLAST = 'RR{0}' where ID_RECEPTAR = {1};\n", group_edit, group_checks});
  rows.push_back({"recipe group's area swapped, the group edited", areas,
                  "update RECEPTAR set OBLAST = 'RX{0}' where ID_RECEPTAR = {1};\n"
                  "update RECEPTAR set OBLAST = 'RA{0}' where ID_RECEPTAR = {3};\n"
                  "update RECEPTAR set OBLAST = 'RB{0}' where ID_RECEPTAR in ({1}, {2});\n",
                  group_edit, group_checks});
  // A recipe ({4}) under the group: main renames a level (with the copies of the name in
  // the rows below it) and the station another, or both the same one. Each level takes the
  // side that changed it; a level both changed differently, or the recipe's own name both
  // changed, holds the row at the station and main's rows stay as main has them.
  const std::string recipe = areas +
                             "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, RECEPTAR, IS_RECEPT) values "
                             "({4}, {2}, 'RA{0}', 'RG{0}', 'RC{0}', 'A');\n";
  const auto tree_row = [](const char* key) {
    return "select list(ID_PREDEK || '|' || coalesce(OBLAST, '') || '|' || coalesce(SKUPINA, '') || '|' || "
           "coalesce(RECEPTAR, '')) from RECEPTAR where ID_RECEPTAR = " + std::string(key);
  };
  const Check tree_count{"select count(*) from RECEPTAR where ID_PREDEK in ({1}, {2}, {3}) or ID_RECEPTAR in ({1}, "
                         "{3}) or RECEPTAR containing '{0}'",
                         "4"};
  const std::string area_by_main = "update RECEPTAR set OBLAST = 'RR{0}' where ID_RECEPTAR in ({1}, {2}, {4});\n";
  const std::string group_by_main = "update RECEPTAR set SKUPINA = 'RH{0}' where ID_RECEPTAR in ({2}, {4});\n";
  const std::string group_by_station =
      "update RECEPTAR set SKUPINA = 'RE{0}', ST = 'U' where ID_RECEPTAR in ({2}, {4});\n";
  rows.push_back({"recipe renamed under an area main renamed", recipe, area_by_main,
                  "update RECEPTAR set RECEPTAR = 'RD{0}', ST = 'U' where ID_RECEPTAR = {4};\n",
                  {{tree_row("{4}"), "{2}|RR{0}|RG{0}|RD{0}"}, tree_count}});
  rows.push_back({"recipe renamed under a group main renamed", recipe, group_by_main,
                  "update RECEPTAR set RECEPTAR = 'RD{0}', ST = 'U' where ID_RECEPTAR = {4};\n",
                  {{tree_row("{4}"), "{2}|RA{0}|RH{0}|RD{0}"}, tree_count}});
  rows.push_back({"group and its recipe renamed by the station, the area by main", recipe, area_by_main,
                  group_by_station,
                  {{tree_row("{2}"), "{1}|RR{0}|RE{0}|"}, {tree_row("{4}"), "{2}|RR{0}|RE{0}|RC{0}"}, tree_count}});
  rows.push_back({"group renamed by the station, its recipe by main", recipe,
                  "update RECEPTAR set RECEPTAR = 'RM{0}' where ID_RECEPTAR = {4};\n", group_by_station,
                  {{tree_row("{2}"), "{1}|RA{0}|RE{0}|"}, {tree_row("{4}"), "{2}|RA{0}|RE{0}|RM{0}"}, tree_count}});
  rows.push_back({"group renamed by both differently", recipe, group_by_main, group_by_station,
                  {{tree_row("{2}"), "{1}|RA{0}|RH{0}|"}, {tree_row("{4}"), "{2}|RA{0}|RH{0}|RC{0}"}, tree_count}});
  rows.push_back({"group renamed by both alike", recipe, group_by_main,
                  "update RECEPTAR set SKUPINA = 'RH{0}', ST = 'U' where ID_RECEPTAR in ({2}, {4});\n",
                  {{tree_row("{2}"), "{1}|RA{0}|RH{0}|"}, {tree_row("{4}"), "{2}|RA{0}|RH{0}|RC{0}"}, tree_count}});
  rows.push_back({"recipe renamed by both", recipe, "update RECEPTAR set RECEPTAR = 'RM{0}' where ID_RECEPTAR = {4};\n",
                  "update RECEPTAR set RECEPTAR = 'RD{0}', ST = 'U' where ID_RECEPTAR = {4};\n",
                  {{tree_row("{4}"), "{2}|RA{0}|RG{0}|RM{0}"}, tree_count}});
  rows.push_back({"area renamed by both differently", recipe, area_by_main,
                  "update RECEPTAR set OBLAST = 'RS{0}', ST = 'U' where ID_RECEPTAR in ({1}, {2}, {4});\n",
                  {{tree_row("{1}"), "-1|RR{0}||"}, {tree_row("{2}"), "{1}|RR{0}|RG{0}|"},
                   {tree_row("{4}"), "{2}|RR{0}|RG{0}|RC{0}"}, tree_count}});
  // The station moves a sub-category or a recipe group main gave it to the other parent
  // (beside main's row of the same name there, in the second of each): the row keeps one
  // parent, its key and its copy of the parent's name alike, and stands once.
  const std::string moved_category =
      "update KATEGORIE_PACIENTA set ID_PREDEK = {2}, PREDEK = 'KP{0}', ST = 'U' where ID_KATEGORIE_PACIENTA = {3};\n";
  const std::string category_twin =
      "insert into KATEGORIE_PACIENTA (ID_KATEGORIE_PACIENTA, ID_PREDEK, KATEGORIE_PACIENTA, PREDEK) values ({4}, {2}, "
      "'KG{0}', 'KP{0}');\n";
  const Check category_parent{"select count(*) from KATEGORIE_PACIENTA K join KATEGORIE_PACIENTA P on "
                              "P.ID_KATEGORIE_PACIENTA = K.ID_PREDEK where K.KATEGORIE_PACIENTA containing '{0}' and "
                              "K.ID_PREDEK <> -1 and P.KATEGORIE_PACIENTA is distinct from K.PREDEK",
                              "0"};
  rows.push_back({"sub-category moved by the station", categories + sub_category, "", moved_category,
                  {category_parent,
                   {"select count(*) from KATEGORIE_PACIENTA where KATEGORIE_PACIENTA = 'KG{0}'", "1"}}});
  rows.push_back({"sub-category moved by the station beside main's of its name", categories + sub_category,
                  category_twin, moved_category,
                  {category_parent,
                   {"select count(*) from KATEGORIE_PACIENTA where KATEGORIE_PACIENTA = 'KG{0}' and ID_PREDEK = {2}",
                    "1"}}});
  const std::string moved_group =
      "update RECEPTAR set ID_PREDEK = {3}, OBLAST = 'RB{0}', ST = 'U' where ID_RECEPTAR = {2};\n";
  const Check group_parent{"select count(*) from RECEPTAR G join RECEPTAR A on A.ID_RECEPTAR = G.ID_PREDEK where "
                           "G.SKUPINA containing '{0}' and A.OBLAST is distinct from G.OBLAST",
                           "0"};
  rows.push_back({"recipe group moved by the station", areas, "", moved_group,
                  {group_parent, {"select count(*) from RECEPTAR where SKUPINA = 'RG{0}'", "1"}}});
  rows.push_back({"recipe group moved by the station beside main's of its name", areas,
                  "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, IS_RECEPT) values ({4}, {3}, 'RB{0}', "
                  "'RG{0}', 'N');\n",
                  moved_group,
                  {group_parent, {"select count(*) from RECEPTAR where SKUPINA = 'RG{0}' and ID_PREDEK = {3}", "1"}}});
  const Check recipe_parent{"select count(*) from RECEPTAR R join RECEPTAR G on G.ID_RECEPTAR = R.ID_PREDEK where "
                            "R.RECEPTAR containing '{0}' and (G.OBLAST is distinct from R.OBLAST or G.SKUPINA is "
                            "distinct from R.SKUPINA)",
                            "0"};
  rows.push_back({"recipe moved by the station to a group of the other area", recipe +
                      "insert into RECEPTAR (ID_RECEPTAR, ID_PREDEK, OBLAST, SKUPINA, IS_RECEPT) values ({5}, {3}, "
                      "'RB{0}', 'RF{0}', 'N');\n",
                  "", "update RECEPTAR set ID_PREDEK = {5}, OBLAST = 'RB{0}', SKUPINA = 'RF{0}', ST = 'U' where "
                      "ID_RECEPTAR = {4};\n",
                  {recipe_parent, {"select count(*) from RECEPTAR where RECEPTAR = 'RC{0}'", "1"}}});
  // Code lists whose codes main swapped (A and B): the station's edit of the row it was
  // given as A lands in that row (main's B), and its new row naming A hangs on it.
  struct Swapped {
    const char* table;
    const char* code;
    const char* name;
    std::string added;  // a new row naming the code A ({1}), found by check
    Check check;
  };
  const std::vector<Swapped> swapped = {
      {"CENIK", "CENIK", "CENIK_NAZEV",
       "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA, ST) select "
       "gen_id(GEN_VARIANTA_CENIK, 1), 1, ID_SKLAD, SKLAD, {1}, 'XA{0}', {0}, 'I' from SKLAD where ID_SKLAD = 1;\n",
       {"select list(ID_CENIK) from VARIANTA_CENIK where CENA = {0}", "{1}"}},
      {"SKLAD", "SKLAD", "SKLAD_NAZEV",
       "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI, ST) values "
       "(gen_id(GEN_VARIANTA_SKLAD, 1), 1, {1}, 'XA{0}', 'U{0}', 'I');\n",
       {"select list(ID_SKLAD) from VARIANTA_SKLAD where UMISTENI = 'U{0}'", "{1}"}},
      {"MERNA_JEDNOTKA", "MERNA_JEDNOTKA", "MERNA_JEDNOTKA_NAZEV",
       "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_SK, ST) "
       "values (gen_id(GEN_VARIANTA, 1), 'V{0}', 'Nová', 'XA{0}', {1}, 'I');\n",
       {"select list(ID_MERNA_JEDNOTKA_SK) from VARIANTA where VARIANTA = 'V{0}'", "{1}"}},
      {"KATASTR", "KATASTR", "KATASTR_NAZEV", "", {}},
      {"DIAGNOZA", "DIAGNOZA", "DIAGNOZA_NAZEV", "", {}}};
  for (const Swapped& w : swapped) {
    const std::string t = w.table, code = w.code, name = w.name;
    Row row{t + "s swapped, one edited", "insert into " + t + " (ID_" + t + ", " + code + ", " + name + ") values ({1}, 'XA{0}', 'NA');\n" +
                         "insert into " + t + " (ID_" + t + ", " + code + ", " + name + ") values ({2}, 'XB{0}', 'NB');\n",
            "update " + t + " set " + code + " = 'XX{0}' where ID_" + t + " = {1};\n" + "update " + t + " set " +
                code + " = 'XA{0}' where ID_" + t + " = {2};\n" + "update " + t + " set " + code +
                " = 'XB{0}' where ID_" + t + " = {1};\n",
            "update " + t + " set " + name + " = 'E{0}', ST = 'U' where ID_" + t + " = {1};\n" + w.added,
            {{"select list(" + code + " || '|' || " + name + ") from " + t + " where ID_" + t + " = {1}", "XB{0}|E{0}"},
             {"select list(" + code + " || '|' || " + name + ") from " + t + " where ID_" + t + " = {2}", "XA{0}|NB"},
             {"select count(*) from " + t + " where " + code + " containing '{0}'", "2"}}};
    if (!w.added.empty()) row.checks.push_back(w.check);
    rows.push_back(row);
  }
  // A new vaccination naming a variant by the code it was given, where main swapped that
  // code with another variant's (and, in the second, its vaccinations' copies of the codes
  // with it) and holds a vaccination of the other variant on the same patient and day.
  const std::string variants =
      patient +
      "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) select "
      "{1}, 'VA{0}', 'VA', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n"
      "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) select "
      "{2}, 'VB{0}', 'VB', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n"
      "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, VARIANTA, "
      "VARIANTA_NAZEV, DATUM, SARZE) values ({3}, {0}, -1, {2}, 'VB{0}', 'VB', '2026-05-02', 'S0');\n";
  const std::string variant_swap =
      "update VARIANTA set VARIANTA = 'VX{0}' where ID_VARIANTA = {1};\n"
      "update VARIANTA set VARIANTA = 'VA{0}' where ID_VARIANTA = {2};\n"
      "update VARIANTA set VARIANTA = 'VB{0}' where ID_VARIANTA = {1};\n";
  const std::string vaccination =
      "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, VARIANTA, "
      "VARIANTA_NAZEV, DATUM, SARZE, ST) values (gen_id(GEN_VAKCINACE_ODCERVENI, 1), {0}, -1, {1}, 'VA{0}', 'VA', "
      "'2026-05-02', 'SN', 'I');\n";
  const std::vector<Check> vaccination_checks = {
      {"select list(ID_VARIANTA) from VAKCINACE_ODCERVENI where ID_PACIENT = {0} and SARZE = 'SN'", "{1}"},
      {"select list(ID_VARIANTA || '|' || SARZE) from VAKCINACE_ODCERVENI where ID_VAKCINACE_ODCERVENI = {3}",
       "{2}|S0"}};
  rows.push_back({"vaccination's variant swapped", variants, variant_swap, vaccination, vaccination_checks});
  rows.push_back({"vaccination's variant swapped with the vaccinations' codes", variants,
                  variant_swap + "update VAKCINACE_ODCERVENI set VARIANTA = 'VA{0}' where ID_VAKCINACE_ODCERVENI = {3};\n",
                  vaccination, vaccination_checks});
  // The other rows whose natural key names a variant by its code, where main swapped the
  // codes of two variants (A and B) and, in the second of each pair, the rows' own copies
  // of the codes with them: main holds a row of B under the key the station's row of A
  // has. The station's new row of A (and its edit of a row of A main gave it) lands under
  // A; B's row stays as it is.
  const std::string two_variants =
      "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) select "
      "{1}, 'VA{0}', 'VA', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n"
      "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) select "
      "{2}, 'VB{0}', 'VB', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n";
  struct VariantRows {
    std::string name, fixture;  // B's row {4} and A's given row {5}, under the parent {3}
    std::string copies;         // main's update of the rows' copies of the codes
    std::string station;        // A's new row and the edit of {5}
    std::vector<Check> checks;
  };
  const std::vector<VariantRows> variant_rows = {
      {"template item",
       "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV) values ({3}, 'TS{0}');\n"
       "insert into SABLONA_VYKONU_POLOZKA (ID_SABLONA_VYKONU_POLOZKA, ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV, "
       "ID_VARIANTA, VARIANTA, MNOZSTVI) values ({4}, {3}, 'TS{0}', {2}, 'VB{0}', 1);\n"
       "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV) values ({6}, 'TT{0}');\n"
       "insert into SABLONA_VYKONU_POLOZKA (ID_SABLONA_VYKONU_POLOZKA, ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV, "
       "ID_VARIANTA, VARIANTA, MNOZSTVI) values ({5}, {6}, 'TT{0}', {1}, 'VA{0}', 1);\n",
       "update SABLONA_VYKONU_POLOZKA set VARIANTA = 'VA{0}' where ID_SABLONA_VYKONU_POLOZKA = {4};\n"
       "update SABLONA_VYKONU_POLOZKA set VARIANTA = 'VB{0}' where ID_SABLONA_VYKONU_POLOZKA = {5};\n",
       "insert into SABLONA_VYKONU_POLOZKA (ID_SABLONA_VYKONU_POLOZKA, ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV, "
       "ID_VARIANTA, VARIANTA, ID_MERNA_JEDNOTKA, MERNA_JEDNOTKA, MNOZSTVI, ST) select "
       "gen_id(GEN_SABLONA_VYKONU_POLOZKA, 1), {3}, 'TS{0}', {1}, 'VA{0}', ID_MERNA_JEDNOTKA, MERNA_JEDNOTKA, 7, 'I' "
       "from MERNA_JEDNOTKA where ID_MERNA_JEDNOTKA = (select ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = "
       "{1});\n"
       "update SABLONA_VYKONU_POLOZKA set MNOZSTVI = 8, ST = 'U' where ID_SABLONA_VYKONU_POLOZKA = {5};\n",
       {{"select list(ID_VARIANTA || '|' || cast(MNOZSTVI as integer)) from SABLONA_VYKONU_POLOZKA where "
         "ID_SABLONA_VYKONU = {3} and ID_SABLONA_VYKONU_POLOZKA <> {4}",
         "{1}|7"},
        {"select list(ID_VARIANTA || '|' || cast(MNOZSTVI as integer)) from SABLONA_VYKONU_POLOZKA where "
         "ID_SABLONA_VYKONU_POLOZKA = {4}",
         "{2}|1"},
        {"select list(ID_VARIANTA || '|' || cast(MNOZSTVI as integer)) from SABLONA_VYKONU_POLOZKA where "
         "ID_SABLONA_VYKONU_POLOZKA = {5}",
         "{1}|8"}}},
      {"document item",
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
       "CAS, DODATEK) select {3}, 'DQ{0}', 'FA', 1110, PARTNER, ID_PARTNER, '2026-05-02', '10:00:00', 'DQ' from "
       "PARTNER where ID_PARTNER = (select ID_PARTNER from PACIENT where ID_PACIENT = 1);\n"
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS) values ({4}, {3}, 'VB{0}', {2}, 'B0', '2026-05-02', '10:02:00');\n"
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS) values ({5}, {3}, 'VA{0}', {1}, 'A0', '2026-05-02', '10:03:00');\n",
       "update DOKLAD_POLOZKA_FA set VARIANTA = 'VA{0}' where ID_DOKLAD_POLOZKA = {4};\n"
       "update DOKLAD_POLOZKA_FA set VARIANTA = 'VB{0}' where ID_DOKLAD_POLOZKA = {5};\n",
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS, ST) values (gen_id(GEN_DOKLAD_POLOZKA, 1), {3}, 'VA{0}', {1}, 'AN', '2026-05-02', "
       "'10:02:00', 'I');\n"
       "update DOKLAD_POLOZKA_FA set VYROBNI_CISLO = 'AE', ST = 'U' where ID_DOKLAD_POLOZKA = {5};\n",
       {{"select list(ID_VARIANTA || '|' || VYROBNI_CISLO) from DOKLAD_POLOZKA_FA where ID_DOKLAD = {3} and "
         "ID_DOKLAD_POLOZKA not in ({4}, {5})",
         "{1}|AN"},
        {"select list(ID_VARIANTA || '|' || VYROBNI_CISLO) from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = {4}",
         "{2}|B0"},
        {"select list(ID_VARIANTA || '|' || VYROBNI_CISLO) from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = {5}",
         "{1}|AE"}}},
      {"trip",
       "insert into CESTA (ID_CESTA, DATUM, HODINA_ODJEZDU, HODINA_PRIJEZDU, ID_VARIANTA, ID_DOKLAD_POLOZKA, KAM) "
       "values ({4}, '2026-05-02', '08:00:00', '09:00:00', {2}, -1, 'B0');\n"
       "insert into CESTA (ID_CESTA, DATUM, HODINA_ODJEZDU, HODINA_PRIJEZDU, ID_VARIANTA, ID_DOKLAD_POLOZKA, KAM) "
       "values ({5}, '2026-05-03', '08:00:00', '09:00:00', {1}, -1, 'A0');\n",
       "",
       "insert into CESTA (ID_CESTA, DATUM, HODINA_ODJEZDU, HODINA_PRIJEZDU, ID_VARIANTA, ID_DOKLAD_POLOZKA, KAM, ST) "
       "values (gen_id(GEN_CESTA, 1), '2026-05-02', '08:00:00', '09:00:00', {1}, -1, 'AN', 'I');\n"
       "update CESTA set KAM = 'AE', ST = 'U' where ID_CESTA = {5};\n",
       {{"select list(ID_VARIANTA || '|' || KAM) from CESTA where ID_CESTA = {4}", "{2}|B0"},
        {"select list(ID_VARIANTA || '|' || KAM) from CESTA where KAM = 'AN' and ID_VARIANTA in ({1}, {2})", "{1}|AN"},
        {"select list(ID_VARIANTA || '|' || KAM) from CESTA where ID_CESTA = {5}", "{1}|AE"}}},
      {"supplier code",
       "insert into VARIANTA_PARTNER (ID_VARIANTA_PARTNER, ID_VARIANTA, ID_PARTNER, PARTNER, OBJEDNACI_KOD, PORADI, "
       "CENA) select {4}, {2}, ID_PARTNER, PARTNER, 'OK{0}', 1, 1 from PARTNER where ID_PARTNER = (select ID_PARTNER "
       "from PACIENT where ID_PACIENT = 1);\n"
       "insert into VARIANTA_PARTNER (ID_VARIANTA_PARTNER, ID_VARIANTA, ID_PARTNER, PARTNER, OBJEDNACI_KOD, PORADI, "
       "CENA) select {5}, {1}, ID_PARTNER, PARTNER, 'OL{0}', 2, 1 from PARTNER where ID_PARTNER = (select ID_PARTNER "
       "from PACIENT where ID_PACIENT = 1);\n",
       "",
       "insert into VARIANTA_PARTNER (ID_VARIANTA_PARTNER, ID_VARIANTA, ID_PARTNER, PARTNER, OBJEDNACI_KOD, PORADI, "
       "CENA, ST) select gen_id(GEN_VARIANTA_PARTNER, 1), {1}, ID_PARTNER, PARTNER, 'OK{0}', 1, 7, 'I' from PARTNER "
       "where ID_PARTNER = (select ID_PARTNER from PACIENT where ID_PACIENT = 1);\n"
       "update VARIANTA_PARTNER set CENA = 8, ST = 'U' where ID_VARIANTA_PARTNER = {5};\n",
       {{"select list(ID_VARIANTA || '|' || cast(CENA as integer)) from VARIANTA_PARTNER where ID_VARIANTA_PARTNER = "
         "{4}",
         "{2}|1"},
        {"select list(ID_VARIANTA || '|' || cast(CENA as integer)) from VARIANTA_PARTNER where OBJEDNACI_KOD = 'OK{0}' "
         "and ID_VARIANTA_PARTNER <> {4}",
         "{1}|7"},
        {"select list(ID_VARIANTA || '|' || cast(CENA as integer)) from VARIANTA_PARTNER where ID_VARIANTA_PARTNER = "
         "{5}",
         "{1}|8"}}},
      {"price",
       "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA) select {4}, "
       "{2}, S.ID_SKLAD, S.SKLAD, C.ID_CENIK, C.CENIK, 1 from SKLAD S, CENIK C where S.ID_SKLAD = 1 and C.ID_CENIK = "
       "1;\n"
       "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA) select {5}, "
       "{1}, S.ID_SKLAD, S.SKLAD, C.ID_CENIK, C.CENIK, 1 from SKLAD S, CENIK C where S.ID_SKLAD = 2 and C.ID_CENIK = "
       "1;\n",
       "",
       "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA, ST) select "
       "gen_id(GEN_VARIANTA_CENIK, 1), {1}, S.ID_SKLAD, S.SKLAD, C.ID_CENIK, C.CENIK, 7, 'I' from SKLAD S, CENIK C "
       "where S.ID_SKLAD = 1 and C.ID_CENIK = 1;\n"
       "update VARIANTA_CENIK set CENA = 8, ST = 'U' where ID_VARIANTA_CENIK = {5};\n",
       {{"select list(ID_VARIANTA || '|' || cast(CENA as integer)) from VARIANTA_CENIK where ID_VARIANTA_CENIK = {4}",
         "{2}|1"},
        {"select list(ID_VARIANTA || '|' || cast(CENA as integer)) from VARIANTA_CENIK where ID_VARIANTA in ({1}, {2}) "
         "and ID_SKLAD = 1 and ID_VARIANTA_CENIK <> {4}",
         "{1}|7"},
        {"select list(ID_VARIANTA || '|' || cast(CENA as integer)) from VARIANTA_CENIK where ID_VARIANTA_CENIK = {5}",
         "{1}|8"}}}};
  // The same of rows whose natural key names a patient (or a document) by its code, where
  // main swapped the codes of two patients (documents): main holds a row of B under the
  // key the station's new row of A has.
  const std::string two_patients =
      "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select {1}, 'PA{0}', 'PA', ID_PARTNER from "
      "PACIENT where ID_PACIENT = 1;\n"
      "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select {2}, 'PB{0}', 'PB', ID_PARTNER from "
      "PACIENT where ID_PACIENT = 1;\n";
  const std::string patient_swap =
      "update PACIENT set PACIENT = 'PX{0}' where ID_PACIENT = {1};\n"
      "update PACIENT set PACIENT = 'PA{0}' where ID_PACIENT = {2};\n"
      "update PACIENT set PACIENT = 'PB{0}' where ID_PACIENT = {1};\n";
  const std::string two_partners =
      "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values ({1}, 'RA{0}', 'RA');\n"
      "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values ({2}, 'RB{0}', 'RB');\n";
  const std::string partner_swap =
      "update PARTNER set PARTNER = 'RX{0}' where ID_PARTNER = {1};\n"
      "update PARTNER set PARTNER = 'RA{0}' where ID_PARTNER = {2};\n"
      "update PARTNER set PARTNER = 'RB{0}' where ID_PARTNER = {1};\n";
  const auto parent_rows = [&](const std::string& parent, const std::string& name, const std::string& table,
                               const std::string& columns, const std::string& values, const std::string& values_a,
                               const std::string& text) {
    // B's row {4} and the station's new row of A share their natural key but for the
    // parent's code; A's given row {5} has a key of its own.
    const std::string key = "ID_" + table;
    const std::string ref = "ID_" + parent;
    const auto row = [&](const std::string& id, const std::string& owner, const std::string& value,
                         const std::string& mark) {
      return "insert into " + table + " (" + key + ", " + ref + ", " + columns + ", " + text +
             (mark.empty() ? "" : ", ST") + ") values (" + id + ", " + owner + ", " + (id == "{5}" ? values_a : values) +
             ", '" + value + "'" +
             (mark.empty() ? "" : ", '" + mark + "'") + ");\n";
    };
    const bool patient = parent == "PACIENT";
    const std::string check = "select list(" + ref + " || '|' || " + text + ") from " + table + " where ";
    return Row{name + "'s " + (patient ? "patient" : "partner") + " swapped",
               (patient ? two_patients : two_partners) + row("{4}", "{2}", "B0", "") + row("{5}", "{1}", "A0", ""),
               patient ? patient_swap : partner_swap,
               row("gen_id(GEN_" + table + ", 1)", "{1}", "AN", "I") + "update " + table + " set " + text +
                   " = 'AE', ST = 'U' where " + key + " = {5};\n",
               {{check + key + " = {4}", "{2}|B0"},
                {check + text + " = 'AN' and " + ref + " in ({1}, {2})", "{1}|AN"},
                {check + key + " = {5}", "{1}|AE"}}};
  };
  const auto patient_rows = [&](const std::string& name, const std::string& table, const std::string& columns,
                                const std::string& values, const std::string& values_a, const std::string& text) {
    return parent_rows("PACIENT", name, table, columns, values, values_a, text);
  };
  rows.push_back(patient_rows("visit", "DENNI_ZAZNAM", "ID_DOKLAD, DATUM, CAS, ZALOZENI_ZAZNAMU",
                              "-1, '2026-05-02', '11:00:00', '2026-05-02'",
                              "-1, '2026-05-03', '11:00:00', '2026-05-03'", "DIAGNOZA_POPIS"));
  rows.push_back(patient_rows("image", "OBRAZOVA_DOKUMENTACE",
                              "ID_SKUPINA, TYP_ZAZNAMU, NAZEV, TYP_SOUBORU, ZALOZENI_ZAZNAMU",
                              "{3}, 3, 'OQ', 'JPG', '2026-05-02'", "{3}, 3, 'OR', 'JPG', '2026-05-02'", "POPIS"));
  rows.back().fixture =
      "insert into SKUPINA_OBRAZOVE_DOKUMENTACE (ID_SKUPINA, NAZEV, TYP) values ({3}, 'IG{0}', 3);\n" +
      rows.back().fixture;
  rows.push_back(
      parent_rows("PARTNER", "contact", "PARTNER_KONTAKT", "PARTNER_KONTAKT", "'KQ'", "'KR'", "TYP_KONTAKTU"));
  rows.push_back(parent_rows("PARTNER", "deposit", "PARTNER_ZALOHA", "CASTKA, DATUM", "100, '2026-05-02'",
                             "100, '2026-05-03'", "POZNAMKA"));
  rows.push_back(parent_rows("PARTNER", "animal transfer", "PREMISTENI_ZVIRETE", "PORADOVE_CISLO, DATUM",
                             "'TQ', '2026-05-02'", "'TR', '2026-05-02'", "MISTO_URCENI"));
  rows.push_back(patient_rows("coprology result", "KOPROLOGIE", "ID_DOKLAD_POLOZKA, ZALOZENI_ZAZNAMU",
                              "-1, '2026-05-02'", "-1, '2026-05-03'", "VYSLEDEK"));
  rows.push_back(patient_rows("lab result", "LABVH", "NAZEV, DATUM, CAS", "'LQ', '2026-05-02', '10:00:00'",
                              "'LQ', '2026-05-03', '10:00:00'",
                              "LABORATOR"));
  rows.push_back(patient_rows("file", "SOUBOR", "POPIS, DATUM", "'FQ', '2026-05-02'", "'FR', '2026-05-02'",
                              "NAZEV_SOUBORU"));
  rows.push_back(patient_rows("vaccination", "VAKCINACE_ODCERVENI",
                              "ID_DOKLAD_POLOZKA, ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, DATUM",
                              "-1, 1, (select VARIANTA from VARIANTA where ID_VARIANTA = 1), 'V', '2026-05-02'",
                              "-1, 1, (select VARIANTA from VARIANTA where ID_VARIANTA = 1), 'V', '2026-05-03'",
                              "SARZE"));
  // A document item of a document whose number main swapped with another's.
  rows.push_back(
      {"document item's document swapped",
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
       "CAS, DODATEK) select {1}, 'DA{0}', 'FA', 1110, PARTNER, ID_PARTNER, '2026-05-02', '10:00:00', 'DQ' from "
       "PARTNER where ID_PARTNER = (select ID_PARTNER from PACIENT where ID_PACIENT = 1);\n"
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
       "CAS, DODATEK) select {2}, 'DB{0}', 'FA', 1110, PARTNER, ID_PARTNER, '2026-05-02', '10:00:00', 'DQ' from "
       "PARTNER where ID_PARTNER = (select ID_PARTNER from PACIENT where ID_PACIENT = 1);\n"
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS) select {4}, {2}, VARIANTA, ID_VARIANTA, 'B0', '2026-05-02', '10:02:00' from VARIANTA "
       "where ID_VARIANTA = 1;\n"
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS) select {5}, {1}, VARIANTA, ID_VARIANTA, 'A0', '2026-05-02', '10:03:00' from VARIANTA "
       "where ID_VARIANTA = 1;\n",
       "update DOKLAD set DOKLAD = 'DX{0}' where ID_DOKLAD = {1};\n"
       "update DOKLAD set DOKLAD = 'DA{0}' where ID_DOKLAD = {2};\n"
       "update DOKLAD set DOKLAD = 'DB{0}' where ID_DOKLAD = {1};\n",
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS, ST) select gen_id(GEN_DOKLAD_POLOZKA, 1), {1}, VARIANTA, ID_VARIANTA, 'AN', "
       "'2026-05-02', '10:02:00', 'I' from VARIANTA where ID_VARIANTA = 1;\n"
       "update DOKLAD_POLOZKA_FA set VYROBNI_CISLO = 'AE', ST = 'U' where ID_DOKLAD_POLOZKA = {5};\n",
       {{"select list(ID_DOKLAD || '|' || VYROBNI_CISLO) from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = {4}",
         "{2}|B0"},
        {"select list(ID_DOKLAD || '|' || VYROBNI_CISLO) from DOKLAD_POLOZKA_FA where VYROBNI_CISLO = 'AN' and "
         "ID_DOKLAD in ({1}, {2})",
         "{1}|AN"},
        {"select list(ID_DOKLAD || '|' || VYROBNI_CISLO) from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = {5}",
         "{1}|AE"}}});
  // Trips of variants without a code (NULL, '' or blanks) at the station, given with it,
  // beside main's trip of the same day and times without a variant or of another variant
  // without a code: an empty code names no variant, and no trip. The station's new trip
  // keeps its variant and is a row of its own; its edit of a given trip stays under its
  // variant. And a new trip without a variant beside main's trip of a variant without a code.
  const std::vector<std::string> empties = {"null", "''", "'   '"};
  // Each row's trips on days of their own.
  const auto trip = [](const std::string& id, const std::string& variant, const std::string& day,
                       const std::string& kam, const std::string& mark) {
    return "insert into CESTA (ID_CESTA, DATUM, HODINA_ODJEZDU, HODINA_PRIJEZDU, ID_VARIANTA, ID_DOKLAD_POLOZKA, "
           "KAM" + std::string(mark.empty() ? "" : ", ST") + ") values (" + id + ", dateadd(day, {0} - 940000, date '" +
           day + "'), '08:00:00', '09:00:00', " + variant + ", -1, '" + kam + "{0}'" +
           (mark.empty() ? "" : ", '" + mark + "'") + ");\n";
  };
  const auto variant = [](const std::string& id, const std::string& code) {
    return "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) "
           "select " + id + ", " + code + ", 'VN" + id.substr(1, 1) + "', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY "
           "from VARIANTA where ID_VARIANTA = 1;\n";
  };
  const std::string trip_check = "select list(coalesce(ID_VARIANTA, 0) || '|' || KAM) from CESTA where ";
  std::vector<std::pair<std::string, std::string>> main_sides = {{"no variant (-1)", "-1"},
                                                                 {"no variant (NULL)", "null"}};
  for (const std::string& e : empties) main_sides.push_back({"a variant coded " + e, e});
  for (size_t m = 0; m < main_sides.size(); ++m) {
    const bool main_variant = m >= 2;
    const std::string theirs = main_variant ? "{2}" : main_sides[m].second;
    for (const std::string& e : empties)
      rows.push_back({"trip of a variant coded " + e + " beside main's trip of " + main_sides[m].first,
                      variant("{1}", e) + (main_variant ? variant("{2}", main_sides[m].second) : "") +
                          trip("{4}", theirs, "2026-05-02", "B0", "") + trip("{5}", "{1}", "2026-05-03", "A0", ""),
                      "",
                      trip("gen_id(GEN_CESTA, 1)", "{1}", "2026-05-02", "AN", "I") +
                          "update CESTA set KAM = 'AE{0}', ST = 'U' where ID_CESTA = {5};\n",
                      {{trip_check + "ID_CESTA = {4}", (theirs == "null" ? "0" : theirs) + "|B0{0}"},
                       {trip_check + "KAM = 'AN{0}'", "{1}|AN{0}"},
                       {trip_check + "ID_CESTA = {5}", "{1}|AE{0}"}}});
    if (!main_variant)
      for (const std::string& e : empties)
        rows.push_back({"trip of a new variant coded " + e + " beside main's trip of " + main_sides[m].first,
                        trip("{4}", main_sides[m].second, "2026-05-02", "B0", ""), "",
                        "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, "
                        "ID_MERNA_JEDNOTKA_VY, ST) select gen_id(GEN_VARIANTA, 1), " + e + ", 'VN{0}', "
                        "ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY, 'I' from VARIANTA where ID_VARIANTA = 1;\n" +
                            trip("gen_id(GEN_CESTA, 1)", "gen_id(GEN_VARIANTA, 0)", "2026-05-02", "AN", "I"),
                        {{trip_check + "ID_CESTA = {4}", std::string(main_sides[m].second == "null" ? "0" : "-1") + "|B0{0}"},
                         {"select count(*) from CESTA where KAM = 'AN{0}' and coalesce(ID_VARIANTA, -1) <= 0", "0"}}});
    if (main_variant)
      rows.push_back({"trip without a variant beside main's trip of " + main_sides[m].first,
                      variant("{2}", main_sides[m].second) + trip("{4}", "{2}", "2026-05-02", "B0", ""), "",
                      trip("gen_id(GEN_CESTA, 1)", "-1", "2026-05-02", "AN", "I"),
                      {{trip_check + "ID_CESTA = {4}", "{2}|B0{0}"},
                       {trip_check + "KAM = 'AN{0}'", "-1|AN{0}"}}});
  }
  for (const VariantRows& v : variant_rows) {
    rows.push_back({v.name + "'s variant swapped", two_variants + v.fixture, variant_swap, v.station, v.checks});
    if (!v.copies.empty())
      rows.push_back({v.name + "'s variant swapped with the rows' codes", two_variants + v.fixture,
                      variant_swap + v.copies, v.station, v.checks});
  }
  PlayRows(rows, 940000);
}

TEST_F(MldrMainEditsDb, AStationsRowOfAVariantMainRenamedSwappedInAChainOrDeletedKeepsItsVariant) {
  // Template items, document items and trips name their variant by its code. Main gave the
  // station variants A, B and C and rows of them; another program then renames A, swaps
  // the codes in a chain (A takes B's, B C's, C A's), swaps A's and B's and deletes one of
  // them, or leaves an item of A beside an item of B under one key (B's copy of the code
  // follows the swap, A's does not). The station adds a row of A under the code it was
  // given under and edits a row of A main gave it: both land under A; no row of another
  // variant takes them; a row of a variant main deleted goes under no other variant.
  const std::string variants =
      "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) select "
      "{1}, 'VA{0}', 'VA', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n"
      "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) select "
      "{2}, 'VB{0}', 'VB', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n"
      "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) select "
      "{7}, 'VC{0}', 'VC', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n";
  // A kind of row: its parent {3}, a row (key, variant's key, its code, a value, mark),
  // the column the value is in, and the update of the rows' copies of a variant's code.
  struct Kind {
    std::string name, parent, table, key, value;
    std::string (*row)(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&);
    bool copies;
  };
  const std::vector<Kind> kinds = {
      {"template item", "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV) values ({3}, 'TS{0}');\n",
       "SABLONA_VYKONU_POLOZKA", "ID_SABLONA_VYKONU_POLOZKA", "cast(MNOZSTVI as integer)",
       [](const std::string& id, const std::string& v, const std::string& code, const std::string& value,
          const std::string& mark) {
         return "insert into SABLONA_VYKONU_POLOZKA (ID_SABLONA_VYKONU_POLOZKA, ID_SABLONA_VYKONU, "
                "SABLONA_VYKONU_NAZEV, ID_VARIANTA, VARIANTA, ID_MERNA_JEDNOTKA, MERNA_JEDNOTKA, MNOZSTVI, ST) select " +
                id + ", {3}, 'TS{0}', " + v + ", " + code + ", ID_MERNA_JEDNOTKA, MERNA_JEDNOTKA, " + value + ", " +
                mark + " from MERNA_JEDNOTKA where ID_MERNA_JEDNOTKA = (select ID_MERNA_JEDNOTKA_VY from VARIANTA "
                "where ID_VARIANTA = 1);\n";
       },
       true},
      {"document item",
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
       "CAS, DODATEK) select {3}, 'DQ{0}', 'FA', 1110, PARTNER, ID_PARTNER, '2026-05-02', '10:00:00', 'DQ' from "
       "PARTNER where ID_PARTNER = (select ID_PARTNER from PACIENT where ID_PACIENT = 1);\n",
       "DOKLAD_POLOZKA_FA", "ID_DOKLAD_POLOZKA", "VYROBNI_CISLO",
       [](const std::string& id, const std::string& v, const std::string& code, const std::string& value,
          const std::string& mark) {
         return "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
                "ZALOZENI_ZAZNAMU, CAS, ST) values (" + id + ", {3}, " + code + ", " + v + ", '" + value +
                "', '2026-05-02', '10:02:00', " + mark + ");\n";
       },
       true},
      {"trip", "", "CESTA", "ID_CESTA", "KAM",
       [](const std::string& id, const std::string& v, const std::string&, const std::string& value,
          const std::string& mark) {
         return "insert into CESTA (ID_CESTA, DATUM, HODINA_ODJEZDU, HODINA_PRIJEZDU, ID_VARIANTA, ID_DOKLAD_POLOZKA, "
                "KAM, ST) values (" + id + ", dateadd(day, {0} - 960000, date '2026-05-02'), '08:00:00', "
                "'09:00:00', " + v + ", -1, '" + value + "{0}', " + mark + ");\n";
       },
       false}};
  const std::string swap =
      "update VARIANTA set VARIANTA = 'VX{0}' where ID_VARIANTA = {1};\n"
      "update VARIANTA set VARIANTA = 'VA{0}' where ID_VARIANTA = {2};\n"
      "update VARIANTA set VARIANTA = 'VB{0}' where ID_VARIANTA = {1};\n";
  const std::string chain =
      "update VARIANTA set VARIANTA = 'VX{0}' where ID_VARIANTA = {1};\n"
      "update VARIANTA set VARIANTA = 'VA{0}' where ID_VARIANTA = {7};\n"
      "update VARIANTA set VARIANTA = 'VC{0}' where ID_VARIANTA = {2};\n"
      "update VARIANTA set VARIANTA = 'VB{0}' where ID_VARIANTA = {1};\n";
  std::vector<Row> rows;
  for (const Kind& k : kinds) {
    const auto copy = [&](const std::string& variant, const std::string& code) {
      return k.copies ? "update " + k.table + " set VARIANTA = '" + code + "{0}' where ID_VARIANTA = " + variant + ";\n"
                      : std::string();
    };
    const std::string gen = "gen_id(GEN_" + std::string(k.table == "DOKLAD_POLOZKA_FA" ? "DOKLAD_POLOZKA" : k.table) +
                            ", 1)";
    const std::string shown = "select list(ID_VARIANTA || '|' || " + k.value + ") from " + k.table + " where ";
    const std::string suffix = k.table == "CESTA" ? "{0}" : "";
    const auto valued = [&](const std::string& v) {
      if (k.table == "SABLONA_VYKONU_POLOZKA") return "ID_SABLONA_VYKONU = {3} and MNOZSTVI = " + v;
      if (k.table == "CESTA") return k.value + " = '" + v + suffix + "'";
      return "ID_DOKLAD = {3} and " + k.value + " = '" + v + "'";
    };
    // The station's new row of A and its edit of A's given row {5}.
    const std::string station = k.row(gen, "{1}", "'VA{0}'", "7", "'I'") + "update " + k.table + " set " +
                                (k.table == "SABLONA_VYKONU_POLOZKA" ? "MNOZSTVI = 8" : k.value + " = '8" + suffix + "'") +
                                ", ST = 'U' where " + k.key + " = {5};\n";
    const Check arrived{shown + valued("7"), "{1}|7" + suffix};
    const Check edited{shown + k.key + " = {5}", "{1}|8" + suffix};
    const std::string given_a = k.row("{5}", "{1}", "'VA{0}'", "5", "null");
    rows.push_back({k.name + " of a variant main renamed", variants + k.parent + given_a,
                    "update VARIANTA set VARIANTA = 'VZ{0}' where ID_VARIANTA = {1};\n" + copy("{1}", "VZ"), station,
                    {arrived, edited}});
    rows.push_back({k.name + " of a variant main swapped in a chain", variants + k.parent +
                        k.row("{4}", "{7}", "'VC{0}'", "1", "null") + given_a,
                    chain + copy("{1}", "VB") + copy("{2}", "VC") + copy("{7}", "VA"), station,
                    {{shown + k.key + " = {4}", "{7}|1" + suffix}, arrived, edited}});
    rows.push_back({k.name + " of a variant swapped with one main deleted since", variants + k.parent +
                        k.row("{4}", "{2}", "'VB{0}'", "1", "null") + given_a,
                    swap + copy("{1}", "VB") + "delete from " + k.table + " where " + k.key +
                        " = {4};\ndelete from VARIANTA where ID_VARIANTA = {2};\n",
                    station, {arrived, edited}});
    rows.push_back({k.name + " of a variant main swapped and deleted", variants + k.parent +
                        k.row("{4}", "{2}", "'VB{0}'", "1", "null"),
                    swap + copy("{2}", "VA") + "delete from VARIANTA where ID_VARIANTA = {1};\n",
                    k.row(gen, "{1}", "'VA{0}'", "7", "'I'"),
                    {{shown + k.key + " = {4}", "{2}|1" + suffix},
                     {"select count(*) from " + k.table + " where " + valued("7") + " and ID_VARIANTA = {2}", "0"},
                     {"", "VA{0}"}}});
    // The station moves A's given row to B (its own key, the parent's key changed).
    const std::string moved = "update " + k.table + " set ID_VARIANTA = {2}, " +
                              (k.copies ? "VARIANTA = 'VB{0}', " : "") +
                              (k.table == "SABLONA_VYKONU_POLOZKA" ? "MNOZSTVI = 8" : k.value + " = '8" + suffix + "'") +
                              ", ST = 'U' where " + k.key + " = {5};\n";
    const std::vector<Check> moved_checks = {{shown + k.key + " = {5}", "{2}|8" + suffix},
                                             {"select count(*) from " + k.table + " where " + valued("8"), "1"}};
    rows.push_back({k.name + " the station moved to another variant", variants + k.parent + given_a, "", moved,
                    moved_checks});
    // A template holds one item of a variant: there the station's move is held, and named.
    const bool one_per_variant = k.table == "SABLONA_VYKONU_POLOZKA";
    rows.push_back({k.name + " the station moved to a variant main has a row of under that key",
                    variants + k.parent + k.row("{4}", "{2}", "'VB{0}'", "1", "null") + given_a, "", moved,
                    {{shown + k.key + " = {4}", "{2}|1" + suffix},
                     one_per_variant ? Check{shown + k.key + " = {5}", "{1}|5"} : moved_checks[0],
                     one_per_variant ? Check{"select count(*) from " + k.table + " where " + valued("8"), "0"}
                                     : moved_checks[1]}});
    if (one_per_variant) rows.back().checks.push_back({"", "TS{0}/VB{0}"});
    rows.push_back({k.name + " the station moved to a variant main swapped codes with", variants + k.parent + given_a,
                    swap + copy("{1}", "VB") + copy("{2}", "VA"), moved, moved_checks});
    if (k.copies)
      rows.push_back({k.name + " of a variant beside one of another under one key", variants + k.parent +
                          k.row("{4}", "{2}", "'VB{0}'", "1", "null") + given_a,
                      swap + copy("{2}", "VA"), k.row(gen, "{1}", "'VA{0}'", "7", "'I'"),
                      {{shown + k.key + " = {4}", "{2}|1"},
                       {"select count(*) from " + k.table + " where ID_VARIANTA = {2}", "1"}}});
  }
  // A closing names its items' variants by their codes too; a new item of the station's
  // is skipped where main's closing has the item of its key. Main swapped A's and B's codes
  // (and its items' copies): its item of B now under A's code is not the station's of A.
  const std::string closing =
      "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, SKLAD, ID_SKLAD) values ({3}, 'UQ{0}', "
      "'UZ', 1040, 'S000001', 1);\n";
  const auto closing_item = [](const std::string& id, const std::string& v, const std::string& code,
                               const std::string& amount, const std::string& mark) {
    return "insert into DOKLAD_POLOZKA_UZ (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, ID_SKLAD, SKLAD, "
           "VYROBNI_CISLO, MNOZSTVI, ST) values (" + id + ", {3}, " + code + ", " + v + ", 1, 'S000001', 'W', " +
           amount + ", " + mark + ");\n";
  };
  const std::string closing_shown =
      "select list(ID_VARIANTA || '|' || cast(MNOZSTVI as integer)) from DOKLAD_POLOZKA_UZ where ID_DOKLAD = {3} and ";
  rows.push_back({"closing item of a variant main swapped codes with another's",
                  variants + closing + closing_item("{4}", "{2}", "'VB{0}'", "1", "null"),
                  swap + "update DOKLAD_POLOZKA_UZ set VARIANTA = 'VA{0}' where ID_DOKLAD_POLOZKA = {4};\n",
                  closing_item("gen_id(GEN_DOKLAD_POLOZKA, 1)", "{1}", "'VA{0}'", "7", "'I'"),
                  {{closing_shown + "ID_DOKLAD_POLOZKA = {4}", "{2}|1"}, {closing_shown + "MNOZSTVI = 7", "{1}|7"}}});
  rows.push_back({"closing item of a variant main swapped and deleted",
                  variants + closing + closing_item("{4}", "{2}", "'VB{0}'", "1", "null"),
                  swap + "update DOKLAD_POLOZKA_UZ set VARIANTA = 'VA{0}' where ID_DOKLAD_POLOZKA = {4};\n"
                         "delete from VARIANTA where ID_VARIANTA = {1};\n",
                  closing_item("gen_id(GEN_DOKLAD_POLOZKA, 1)", "{1}", "'VA{0}'", "7", "'I'"),
                  {{closing_shown + "ID_DOKLAD_POLOZKA = {4}", "{2}|1"},
                   {"select count(*) from DOKLAD_POLOZKA_UZ where ID_DOKLAD = {3}", "1"}, {"", "VARIANTA 'VA{0}'"}}});
  rows.push_back({"closing item of a variant main holds under that key too",
                  variants + closing + closing_item("{4}", "{1}", "'VA{0}'", "1", "null"), "",
                  closing_item("gen_id(GEN_DOKLAD_POLOZKA, 1)", "{1}", "'VA{0}'", "7", "'I'"),
                  {{closing_shown + "ID_VARIANTA = {1}", "{1}|1"}}});
  PlayRows(rows, 960000);
}

TEST_F(MldrMainEditsDb, AStationsRowOfAParentMainDeletedGoesUnderNoNewParentOfItsCode) {
  // Main gave the station a store, a price list and a patient, each with a row of its own
  // (a stock attribute, a price, a vaccination); another program then deletes the parent
  // with its row and adds a new parent under the same code. The station adds a row under
  // the parent it was given and edits the given row: neither lands under main's new
  // parent; both are refused and the code named.
  const std::string variant =
      "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY) select "
      "{1}, 'DV{0}', 'DV', ID_MERNA_JEDNOTKA_SK, ID_MERNA_JEDNOTKA_VY from VARIANTA where ID_VARIANTA = 1;\n";
  std::vector<Row> rows = {
      {"stock attribute of a store main deleted and added anew", variant +
           "insert into SKLAD (ID_SKLAD, SKLAD, SKLAD_NAZEV) values ({2}, 'DS{0}', 'DS');\n"
           "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI) values ({4}, {1}, "
           "{2}, 'DS{0}', 'DU0');\n",
       "delete from VARIANTA_SKLAD where ID_VARIANTA_SKLAD = {4};\ndelete from SKLAD where ID_SKLAD = {2};\n"
       "insert into SKLAD (ID_SKLAD, SKLAD, SKLAD_NAZEV) values ({3}, 'DS{0}', 'DS new');\n",
       "insert into VARIANTA_SKLAD (ID_VARIANTA_SKLAD, ID_VARIANTA, ID_SKLAD, SKLAD, UMISTENI, ST) values "
       "(gen_id(GEN_VARIANTA_SKLAD, 1), {1}, {2}, 'DS{0}', 'DU7', 'I');\n"
       "update VARIANTA_SKLAD set UMISTENI = 'DU8', ST = 'U' where ID_VARIANTA_SKLAD = {4};\n",
       {{"select count(*) from VARIANTA_SKLAD where ID_VARIANTA = {1}", "0"}, {"", "SKLAD 'DS{0}'"},
        {kNotInLog, "Obnoveno           : VARIANTA_SKLAD, ID_VARIANTA_SKLAD = {4},"},
        {"", "Nesehratelné      : VARIANTA_SKLAD, ID_VARIANTA_SKLAD = {4},"}}},
      {"price of a price list main deleted and added anew", variant +
           "insert into CENIK (ID_CENIK, CENIK, CENIK_NAZEV) values ({2}, 'DC{0}', 'DC');\n"
           "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA) select "
           "{4}, {1}, ID_SKLAD, SKLAD, {2}, 'DC{0}', 1 from SKLAD where ID_SKLAD = 1;\n",
       "delete from VARIANTA_CENIK where ID_VARIANTA_CENIK = {4};\ndelete from CENIK where ID_CENIK = {2};\n"
       "insert into CENIK (ID_CENIK, CENIK, CENIK_NAZEV) values ({3}, 'DC{0}', 'DC new');\n",
       "insert into VARIANTA_CENIK (ID_VARIANTA_CENIK, ID_VARIANTA, ID_SKLAD, SKLAD, ID_CENIK, CENIK, CENA, ST) select "
       "gen_id(GEN_VARIANTA_CENIK, 1), {1}, ID_SKLAD, SKLAD, {2}, 'DC{0}', 7, 'I' from SKLAD where ID_SKLAD = 1;\n"
       "update VARIANTA_CENIK set CENA = 8, ST = 'U' where ID_VARIANTA_CENIK = {4};\n",
       {{"select count(*) from VARIANTA_CENIK where ID_VARIANTA = {1}", "0"}, {"", "CENIK 'DC{0}'"},
        {kNotInLog, "Obnoveno           : VARIANTA_CENIK, ID_VARIANTA_CENIK = {4},"},
        {"", "Nesehratelné      : VARIANTA_CENIK, ID_VARIANTA_CENIK = {4},"}}},
      {"vaccination of a patient main deleted and added anew",
       "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select {2}, 'DP{0}', 'DP', ID_PARTNER from "
       "PACIENT where ID_PACIENT = 1;\n"
       "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, VARIANTA, "
       "VARIANTA_NAZEV, DATUM, SARZE) select {4}, {2}, -1, ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, '2026-05-02', "
       "'DQ0' from VARIANTA where ID_VARIANTA = 1;\n",
       "delete from VAKCINACE_ODCERVENI where ID_VAKCINACE_ODCERVENI = {4};\ndelete from PACIENT where ID_PACIENT = "
       "{2};\ninsert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) select {3}, 'DP{0}', 'DP new', ID_PARTNER "
       "from PACIENT where ID_PACIENT = 1;\n",
       "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, VARIANTA, "
       "VARIANTA_NAZEV, DATUM, SARZE, ST) select gen_id(GEN_VAKCINACE_ODCERVENI, 1), {2}, -1, ID_VARIANTA, VARIANTA, "
       "VARIANTA_NAZEV, '2026-05-03', 'DQ7', 'I' from VARIANTA where ID_VARIANTA = 1;\n"
       "update VAKCINACE_ODCERVENI set SARZE = 'DQ8', ST = 'U' where ID_VAKCINACE_ODCERVENI = {4};\n",
       {{"select count(*) from VAKCINACE_ODCERVENI where ID_PACIENT = {3}", "0"}, {"", "PACIENT 'DP{0}'"},
        {kNotInLog, "Obnoveno           : VAKCINACE_ODCERVENI, ID_VAKCINACE_ODCERVENI = {4},"},
        {"", "Nesehratelné      : VAKCINACE_ODCERVENI, ID_VAKCINACE_ODCERVENI = {4},"}}}};
  // A receipt names its partner, store and price list, an examination its partner, a
  // closing item its unit and a vaccination its variant by code, each a parent main gave the station and then deleted
  // (with the given child), either for good or adding a new parent under the same code.
  // The station adds a child under the parent it was given (and edits the given one): none lands under main's new parent, none without its parent, none
  // as a hand-written variant; each is refused and the code named.
  struct Parent {
    std::string name, table;
    std::string insert;  // what the children hang on besides the parent (a document)
    std::string child, given_child, station_child, count;
    std::string station_childs_parent;  // the parent key the station's new child has
    std::string given_key = "-";        // the given child as the log names it by its key
  };
  const std::string receipt_columns =
      "insert into PRODEJKA (ID_PRODEJKA, PRODEJKA, ZALOZENI_ZAZNAMU, ID_{T}, {T}, CENA, ST) values ";
  const auto receipt = [&](const std::string& table) {
    const auto cols = [&](std::string text) {
      for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, table);
      return text;
    };
    return Parent{"receipt of a " + table, table, "",
                  "delete from PRODEJKA where ID_PRODEJKA = {4};\n",
                  cols(receipt_columns) + "({4}, 'RQ{0}', '2026-06-14', {2}, {C}, 1, null);\n",
                  cols(receipt_columns) + "(gen_id(GEN_PRODEJKA, 1), 'RN{0}', '2026-06-14', {2}, {C}, 7, 'I');\n"
                      "update PRODEJKA set CENA = 8, ST = 'U' where ID_PRODEJKA = {4};\n",
                  "select count(*) from PRODEJKA where PRODEJKA in ('RQ{0}', 'RN{0}')",
                  "select list(ID_" + table + ") from PRODEJKA where PRODEJKA = 'RN{0}'",
                  "PRODEJKA, ID_PRODEJKA = {4},"};
  };
  // An examination of patient 1 names its partner by code too (its day is its key).
  const auto examination = [](const std::string& table, const std::string& text) {
    const std::string columns = "insert into " + table + " (ID_" + table + ", ID_PACIENT, ID_PARTNER, PARTNER, " +
                                text + ", ZALOZENI_ZAZNAMU, ST) values ";
    const std::string day = "dateadd(day, {0} - 970000, date '2024-01-01')";
    return Parent{"examination (" + table + ") of a partner", "PARTNER", "",
                  "delete from " + table + " where ID_" + table + " = {4};\n",
                  columns + "({4}, 1, {2}, {C}, 'E{0}', " + day + ", null);\n",
                  columns + "(gen_id(GEN_" + table + ", 1), 1, {2}, {C}, 'E{0}7', dateadd(day, 1, " + day +
                      "), 'I');\nupdate " + table + " set " + text + " = 'E{0}8', ST = 'U' where ID_" + table +
                      " = {4};\n",
                  "select count(*) from " + table + " where " + text + " in ('E{0}', 'E{0}7', 'E{0}8')",
                  "select list(ID_PARTNER) from " + table + " where " + text + " = 'E{0}7'",
                  table + ", ID_" + table + " = {4},"};
  };
  const std::vector<Parent> parents = {
      receipt("PARTNER"), receipt("SKLAD"), receipt("CENIK"),
      examination("VYSETRENI_NOVOTVARU_MZ", "POZNAMKA"), examination("VYSETRENI_HISTOLOGIE", "MATERIAL"),
      {"closing item of a unit", "MERNA_JEDNOTKA",
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, SKLAD, ID_SKLAD) values ({5}, 'UJ{0}', "
       "'UZ', 1040, 'S000001', 1);\n",
       "", "",
       "insert into DOKLAD_POLOZKA_UZ (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, ID_SKLAD, SKLAD, "
       "VYROBNI_CISLO, MNOZSTVI, ID_MERNA_JEDNOTKA, MERNA_JEDNOTKA, ST) select gen_id(GEN_DOKLAD_POLOZKA, 1), {5}, "
       "VARIANTA, ID_VARIANTA, 1, 'S000001', 'J', 7, {2}, {C}, 'I' from VARIANTA where ID_VARIANTA = 1;\n",
       "select count(*) from DOKLAD_POLOZKA_UZ where ID_DOKLAD = {5}",
       "select list(ID_MERNA_JEDNOTKA) from DOKLAD_POLOZKA_UZ where ID_DOKLAD = {5}"},
      {"document item of a variant", "VARIANTA",
       "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
       "CAS, DODATEK) select {5}, 'DJ{0}', 'FA', 1110, PARTNER, ID_PARTNER, '2026-05-02', '10:00:00', 'DJ' from "
       "PARTNER where ID_PARTNER = (select ID_PARTNER from PACIENT where ID_PACIENT = 1);\n",
       "delete from DOKLAD_POLOZKA_FA where ID_DOKLAD_POLOZKA = {4};\n",
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS) values ({4}, {5}, {C}, {2}, 'J{0}', '2026-05-02', '10:02:00');\n",
       "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
       "ZALOZENI_ZAZNAMU, CAS, ST) values (gen_id(GEN_DOKLAD_POLOZKA, 1), {5}, {C}, {2}, 'J{0}7', '2026-05-02', "
       "'10:03:00', 'I');\nupdate DOKLAD_POLOZKA_FA set VYROBNI_CISLO = 'J{0}8', ST = 'U' where ID_DOKLAD_POLOZKA = "
       "{4};\n",
       "select count(*) from DOKLAD_POLOZKA_FA where ID_DOKLAD = {5}",
       "select list(ID_VARIANTA) from DOKLAD_POLOZKA_FA where VYROBNI_CISLO = 'J{0}7'",
       "DOKLAD_POLOZKA_FA, ID_DOKLAD_POLOZKA = {4},"},
      {"vaccination of a variant", "VARIANTA", "",
       "delete from VAKCINACE_ODCERVENI where ID_VAKCINACE_ODCERVENI = {4};\n",
       "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, VARIANTA, "
       "VARIANTA_NAZEV, DATUM, SARZE) values ({4}, 1, -1, {2}, {C}, 'DW', '2026-05-02', 'W{0}');\n",
       "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, VARIANTA, "
       "VARIANTA_NAZEV, DATUM, SARZE, ST) values (gen_id(GEN_VAKCINACE_ODCERVENI, 1), 1, -1, {2}, {C}, 'DW', "
       "'2026-05-03', 'W{0}7', 'I');\n"
       "update VAKCINACE_ODCERVENI set SARZE = 'W{0}8', ST = 'U' where ID_VAKCINACE_ODCERVENI = {4};\n",
       "select count(*) from VAKCINACE_ODCERVENI where SARZE in ('W{0}', 'W{0}7', 'W{0}8')",
       "select list(ID_VARIANTA) from VAKCINACE_ODCERVENI where SARZE = 'W{0}7'",
       "VAKCINACE_ODCERVENI, ID_VAKCINACE_ODCERVENI = {4},"}};
  const auto parent_row = [](const std::string& table, const std::string& key, const std::string& code,
                             const std::string& name, const std::string& mark = "null") {
    if (table == "VARIANTA")
      return "insert into VARIANTA (ID_VARIANTA, VARIANTA, VARIANTA_NAZEV, ID_MERNA_JEDNOTKA_SK, "
             "ID_MERNA_JEDNOTKA_VY, ST) select " + key + ", " + code + ", '" + name + "', ID_MERNA_JEDNOTKA_SK, "
             "ID_MERNA_JEDNOTKA_VY, " + mark + " from VARIANTA where ID_VARIANTA = 1;\n";
    return "insert into " + table + " (ID_" + table + ", " + table + ", " + table + "_NAZEV, ST) values (" + key +
           ", " + code + ", '" + name + "', " + mark + ");\n";
  };
  const auto with_code = [](std::string text, const std::string& code) {
    for (size_t at; (at = text.find("{C}")) != std::string::npos;) text.replace(at, 3, code);
    return text;
  };
  // The parent given without a code (NULL, '' or blanks) is the station's key of it
  // alone: main's new row without a code is not it either.
  // What the log names of a refused new child: the parent's code; the memory-table
  // import (document items) names it in the error list, with the row.
  const auto refusal = [](const Parent& p, bool named) -> std::string {
    if (p.insert.find("'FA'") != std::string::npos) return named ? "VARIANTA \"DG{0}\"" : "VYROBNI_CISLO: J{0}7 |";
    return p.table + (named ? " 'DG{0}'" : " bez kódu");
  };
  std::vector<Row> gone;
  for (const Parent& p : parents) {
    for (const std::string code : {"'DG{0}'", "null", "''", "'  '"}) {
      for (const bool anew : {false, true}) {
        const bool named = code == "'DG{0}'";
        gone.push_back({p.name + (named ? "" : " without a code (" + code + ")") +
                            (anew ? " main deleted and added anew" : " main deleted"),
                        p.insert + parent_row(p.table, "{2}", code, "DG") + with_code(p.given_child, code),
                        p.child + "delete from " + p.table + " where ID_" + p.table + " = {2};\n" +
                            (anew ? parent_row(p.table, "{3}", code, "DG new") : std::string()),
                        with_code(p.station_child, code),
                        {{p.count, "0"},
                         {"", refusal(p, named)},
                         // The refused edit of the given child did not come back.
                         {kNotInLog, "Obnoveno           : " + p.given_key},
                         // ... and is named as one that never arrived (a closing item was given none).
                         {p.given_key == "-" ? kNotInLog : "", "Nesehratelné      : " + p.given_key},
                         {kUnplayable, ", sloupec ID_" + p.table + ": odkazuje na záznam {2} tabulky " + p.table}}});
      }
    }
  }
  // A child main gave naming a parent of a key no row of main's had when it was given
  // (main's own dangling reference), under a code or none: it names no parent main gave
  // and deleted, and the station's edit of it arrives. (A document item naming a variant
  // main lacks is refused by the memory-table import whatever its code.)
  for (const Parent& p : parents) {
    if (p.given_child.empty() || p.insert.find("'FA'") != std::string::npos) continue;
    const std::string edit = p.station_child.substr(p.station_child.find("update "));
    const size_t set = edit.find(" set "), mark = edit.find(", ST = 'U'"), where = edit.find(" where ");
    const std::string arrived = "select count(*) from " + edit.substr(7, set - 7) + " where " +
                                edit.substr(set + 5, mark - set - 5) + " and " +
                                edit.substr(where + 7, edit.find(';') - where - 7);
    // (A day of its own: a vaccination's day is its key beside the patient's.)
    std::string given = p.given_child;
    for (size_t at; (at = given.find("'2026-05-02'")) != std::string::npos;)
      given.replace(at, 12, "dateadd(day, {0} - 970000, date '2023-01-01')");
    for (const std::string code : {"'DG{0}'", "null", "''", "'  '"})
      gone.push_back({p.name + " given naming a parent of no row (" + code + ")", p.insert + with_code(given, code), "",
                      edit, {{arrived, "1"}}});
  }
  // A document item given without a variant (none, or -1) stays without one: the
  // station's edit of it arrives in its own row.
  for (const std::string none : {"null", "-1"})
    gone.push_back({"document item given without a variant (" + none + ")",
                    "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, ZALOZENI_ZAZNAMU, CAS) values "
                    "({5}, 'DJ{0}', 'FA', 1110, '2026-05-02', '10:00:00');\n"
                    "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
                    "ZALOZENI_ZAZNAMU, CAS) values ({4}, {5}, null, " + none + ", 'J{0}', '2026-05-02', '10:02:00');\n",
                    "",
                    "update DOKLAD_POLOZKA_FA set VYROBNI_CISLO = 'J{0}8', ST = 'U' where ID_DOKLAD_POLOZKA = {4};\n",
                    {{"select list(ID_DOKLAD_POLOZKA || '|' || coalesce(ID_VARIANTA, -9) || '|' || VYROBNI_CISLO) from "
                      "DOKLAD_POLOZKA_FA where ID_DOKLAD = {5}",
                      "{4}|" + std::string(none == "null" ? "-9" : "-1") + "|J{0}8"}}});
  // A parent the station added whose code main's own new row took in the same round is
  // that row: the station's child goes under it, and the code stands once.
  for (const Parent& p : parents) {
    const std::string code = "'DG{0}'";
    gone.push_back({p.name + " the station added whose code main's new row took",
                    p.insert,
                    parent_row(p.table, "{3}", code, "DG main"),
                    parent_row(p.table, "{2}", code, "DG station", "'I'") + with_code(p.station_child, code),
                    {{p.count, "1"},
                     {p.station_childs_parent, "{3}"},
                     {"select count(*) from " + p.table + " where " + p.table + " = 'DG{0}'", "1"}}});
  }
  rows.insert(rows.end(), gone.begin(), gone.end());
  PlayRows(rows, 970000, true);
}

TEST_F(MldrMainEditsDb, AGivenRowWhoseParentsCodeTheStationEmptiedKeepsThatParent) {
  // A partner and a patient main gave the station, each with rows of its own: the
  // partner's contact, bank account, farm, deposit, animal transfer and two documents (one
  // with an item); the patient's vaccination, coprology result, rabies examination and
  // visit; a service template with an item. And a partner and a patient whose code is ''
  // in main and at the station, with a document and a visit.
  // The station empties the partner's and the patient's code and the template's name
  // (NULL, '' or blanks; the item repeats the name), edits a text of every row and the
  // item's quantity, and adds a contact to the partner; one document takes the partner's
  // emptied code, the other and the item keep naming it as given. Main holds a partner and a patient
  // without a code of its own, with a contact and a deposit that match the station's by
  // everything but the parent, and a nameless template whose item has the same variant.
  // Each station row arrives once, under the parent it was given under.
  const std::string st = dir_.File("stations/first.fdb");
  PlayPractice::CopyTo("st.fdb", st);
  const std::vector<std::pair<std::string, std::string>> spellings = {{"null", "NULL"}, {"''", "''"}, {"' '", "blanks"}};
  const auto key = [](size_t s, int n) { return std::to_string(920001 + s * 100 + n); };
  std::string fixture =
      "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (920901, null, 'GE main');\n"
      "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) values (920901, null, 'GE main', 920901);\n"
      "insert into PARTNER_KONTAKT (ID_PARTNER_KONTAKT, ID_PARTNER, PARTNER_KONTAKT, TYP_KONTAKTU) values (920901, "
      "920901, 'GE-new', 'tel');\n"
      "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV) values (920901, null);\n"
      "insert into SABLONA_VYKONU_POLOZKA (ID_SABLONA_VYKONU_POLOZKA, ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV, "
      "ID_VARIANTA, VARIANTA, MNOZSTVI) select 920901, 920901, null, ID_VARIANTA, VARIANTA, 1 from VARIANTA where "
      "ID_VARIANTA = 1;\n";
  for (size_t s = 0; s < spellings.size(); ++s) {
    const std::string k = key(s, 0), n = std::to_string(s);
    fixture +=
        "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (" + k + ", 'GEP" + n + "', 'GE');\n"
        "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) values (" + k + ", 'GEQ" + n + "', 'GE', " + k +
        ");\n"
        "insert into PARTNER_KONTAKT (ID_PARTNER_KONTAKT, ID_PARTNER, PARTNER_KONTAKT, TYP_KONTAKTU) values (" + k +
        ", " + k + ", 'GE0" + n + "', 'tel');\n"
        "insert into PARTNER_BANKA (ID_PARTNER_BANKA, ID_PARTNER, PARTNER_BANKA, BANKA) values (" + k + ", " + k +
        ", 'GE0" + n + "', '0100');\n"
        "insert into FARMA (ID_FARMA, ID_PARTNER, FARMA, FARMA_NAZEV) values (" + k + ", " + k + ", 'GEF" + n +
        "', 'GE0');\n"
        "insert into PARTNER_ZALOHA (ID_PARTNER_ZALOHA, ID_PARTNER, CASTKA, DATUM, POZNAMKA) values (" + k + ", " + k +
        ", 100, '2026-05-02', 'GE0');\n"
        "insert into PREMISTENI_ZVIRETE (ID_PREMISTENI_ZVIRETE, ID_PARTNER, PORADOVE_CISLO, DATUM, MISTO_URCENI) "
        "values (" + k + ", " + k + ", 'GET" + n + "', '2026-05-02', 'GE0');\n"
        "insert into VAKCINACE_ODCERVENI (ID_VAKCINACE_ODCERVENI, ID_PACIENT, ID_DOKLAD_POLOZKA, ID_VARIANTA, "
        "VARIANTA, VARIANTA_NAZEV, DATUM, SARZE) select " + k + ", " + k + ", -1, ID_VARIANTA, VARIANTA, "
        "VARIANTA_NAZEV, '2026-05-02', 'GE0' from VARIANTA where ID_VARIANTA = 1;\n"
        "insert into KOPROLOGIE (ID_KOPROLOGIE, ID_PACIENT, ID_DOKLAD_POLOZKA, VYSLEDEK, ZALOZENI_ZAZNAMU) values (" +
        k + ", " + k + ", -1, 'GE0', '2026-05-02');\n"
        "insert into VYSETRENI_NA_VZTEKLINU (ID_VYSETRENI_NA_VZTEKLINU, ID_PACIENT, VYSLEDEK, ZALOZENI_ZAZNAMU, "
        "POZNAMKA) values (" + k + ", " + k + ", 'GE', '2026-05-02', 'GE0');\n"
        "insert into SABLONA_VYKONU (ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV) values (" + k + ", 'GES" + n + "');\n"
        "insert into SABLONA_VYKONU_POLOZKA (ID_SABLONA_VYKONU_POLOZKA, ID_SABLONA_VYKONU, SABLONA_VYKONU_NAZEV, "
        "ID_VARIANTA, VARIANTA, MNOZSTVI) select " + k + ", " + k + ", 'GES" + n + "', ID_VARIANTA, VARIANTA, 1 from "
        "VARIANTA where ID_VARIANTA = 1;\n"
        "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
        "CAS, DODATEK) values (" + k + ", 'GED" + n + "', 'FA', 1110, 'GEP" + n + "', " + k +
        ", '2026-05-02', '10:00:00', 'GE0');\n"
        "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, "
        "CAS, DODATEK) values (" + key(s, 2) + ", 'GEE" + n + "', 'FA', 1110, 'GEP" + n + "', " + k +
        ", '2026-05-02', '10:01:00', 'GE0');\n"
        "insert into DOKLAD_POLOZKA_FA (ID_DOKLAD_POLOZKA, ID_DOKLAD, VARIANTA, ID_VARIANTA, VYROBNI_CISLO, "
        "ZALOZENI_ZAZNAMU, CAS) select " + k + ", " + k + ", VARIANTA, ID_VARIANTA, 'GE0', '2026-05-02', '10:02:00' "
        "from VARIANTA where ID_VARIANTA = 1;\n"
        "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_DOKLAD, DATUM, CAS, ZALOZENI_ZAZNAMU, "
        "DIAGNOZA_POPIS) values (" + k + ", " + k + ", -1, '2026-05-02', '11:00:00', '2026-05-02', 'GE0');\n";
  }
  // A partner and a patient main gave the station with the code '' (the station keeps it
  // so), each with a document and a visit the station edits.
  fixture +=
      "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV) values (920950, '', 'GE both');\n"
      "insert into PACIENT (ID_PACIENT, PACIENT, JMENO, ID_PARTNER) values (920950, '', 'GE both', 920950);\n"
      "insert into DOKLAD (ID_DOKLAD, DOKLAD, TYP_DOKLADU, ID_DRUH_DOKLADU, PARTNER, ID_PARTNER, ZALOZENI_ZAZNAMU, CAS, "
      "DODATEK) values (920950, 'GEZ', 'FA', 1110, '', 920950, '2026-05-02', '10:00:00', 'GE0');\n"
      "insert into DENNI_ZAZNAM (ID_DENNI_ZAZNAM, ID_PACIENT, ID_DOKLAD, DATUM, CAS, ZALOZENI_ZAZNAMU, "
      "DIAGNOZA_POPIS) values (920950, 920950, -1, '2026-05-02', '11:00:00', '2026-05-02', 'GE0');\n";
  fixture +=
      "insert into PARTNER_ZALOHA (ID_PARTNER_ZALOHA, ID_PARTNER, CASTKA, DATUM, POZNAMKA) values (920902, 920901, "
      "100, '2026-05-02', 'GE main');\n";
  Exec(Main(), fixture);
  Pack(st, 1);
  const Round first = PlayRound(1);
  ASSERT_TRUE(first.finished) << ::testing::PrintToString(first.dialogs);
  const std::string given = Unpack(1, "given.fdb");
  struct Row {
    const char* table;
    const char* parent;  // the parent's key column
    const char* text;    // the column the station edits
  };
  const std::vector<Row> rows = {{"PARTNER_KONTAKT", "ID_PARTNER", "PARTNER_KONTAKT"},
                                 {"PARTNER_BANKA", "ID_PARTNER", "PARTNER_BANKA"},
                                 {"FARMA", "ID_PARTNER", "FARMA_NAZEV"},
                                 {"PARTNER_ZALOHA", "ID_PARTNER", "POZNAMKA"},
                                 {"PREMISTENI_ZVIRETE", "ID_PARTNER", "MISTO_URCENI"},
                                 {"VAKCINACE_ODCERVENI", "ID_PACIENT", "SARZE"},
                                 {"KOPROLOGIE", "ID_PACIENT", "VYSLEDEK"},
                                 {"VYSETRENI_NA_VZTEKLINU", "ID_PACIENT", "POZNAMKA"},
                                 {"DOKLAD", "ID_PARTNER", "DODATEK"},
                                 {"DENNI_ZAZNAM", "ID_PACIENT", "DIAGNOZA_POPIS"}};
  std::string station_script;
  for (size_t s = 0; s < spellings.size(); ++s) {
    const std::string k = key(s, 0), e = spellings[s].first;
    station_script += "update PARTNER set PARTNER = " + e + ", ST = 'U' where ID_PARTNER = " + k + ";\n"
                      "update PACIENT set PACIENT = " + e + ", ST = 'U' where ID_PACIENT = " + k + ";\n"
                      "insert into PARTNER_KONTAKT (ID_PARTNER_KONTAKT, ID_PARTNER, PARTNER_KONTAKT, TYP_KONTAKTU, "
                      "ST) values (" + key(s, 1) + ", " + k + ", 'GE-new', 'tel', 'I');\n"
                      "update SABLONA_VYKONU set SABLONA_VYKONU_NAZEV = " + e + ", ST = 'U' where ID_SABLONA_VYKONU = " +
                      k + ";\n"
                      "update SABLONA_VYKONU_POLOZKA set SABLONA_VYKONU_NAZEV = " + e + ", MNOZSTVI = " +
                      std::to_string(7 + s) + ", ST = 'U' where ID_SABLONA_VYKONU_POLOZKA = " + k + ";\n";
    for (const Row& r : rows)
      station_script += "update " + std::string(r.table) + " set " + r.text + " = 'GE-" + std::to_string(s) +
                        "', ST = 'U' where ID_" + r.table + " = " + k + ";\n";
    // A document that names the partner as the station now calls it, and an item of the
    // document that still names it as it was given.
    station_script += "update DOKLAD set PARTNER = " + e + ", DODATEK = 'GE-E" + std::to_string(s) +
                      "', ST = 'U' where ID_DOKLAD = " + key(s, 2) + ";\n"
                      "update DOKLAD_POLOZKA_FA set VYROBNI_CISLO = 'GE-" + std::to_string(s) +
                      "', ST = 'U' where ID_DOKLAD_POLOZKA = " + k + ";\n";
  }
  station_script += "update DOKLAD set DODATEK = 'GE-Z', ST = 'U' where ID_DOKLAD = 920950;\n"
                    "update DENNI_ZAZNAM set DIAGNOZA_POPIS = 'GE-Z', ST = 'U' where ID_DENNI_ZAZNAM = 920950;\n";
  Exec(given, station_script);
  Pack(given, 1);
  const Round second = PlayRound(1);
  ASSERT_TRUE(second.finished) << ::testing::PrintToString(second.dialogs);
  for (size_t s = 0; s < spellings.size(); ++s) {
    SCOPED_TRACE(spellings[s].second);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.table);
      const std::string t = r.table;
      EXPECT_EQ(M("select cast(list(ID_" + t + " || '|' || coalesce(" + r.parent + ", 0)) as varchar(200)) as V from " +
                  t + " where " + r.text + " = 'GE-" + std::to_string(s) + "'"),
                key(s, 0) + "|" + key(s, 0))
          << Log(1);
    }
    EXPECT_EQ(M("select cast(list(ID_DOKLAD || '|' || coalesce(ID_PARTNER, 0)) as varchar(200)) as V from DOKLAD "
                "where DODATEK = 'GE-E" + std::to_string(s) + "'"),
              key(s, 2) + "|" + key(s, 0))
        << Log(1);
    EXPECT_EQ(M("select cast(list(ID_DOKLAD_POLOZKA || '|' || ID_DOKLAD) as varchar(200)) as V from "
                "DOKLAD_POLOZKA_FA where VYROBNI_CISLO = 'GE-" + std::to_string(s) + "'"),
              key(s, 0) + "|" + key(s, 0))
        << Log(1);
    // The new contact, under the given partner, beside main's own of the same text.
    EXPECT_EQ(M("select count(*) as V from PARTNER_KONTAKT where PARTNER_KONTAKT = 'GE-new' and ID_PARTNER = " +
                key(s, 0)),
              "1")
        << Log(1);
    // The template's item, under the template it was given under, not main's nameless one's.
    EXPECT_EQ(M("select cast(list(ID_SABLONA_VYKONU_POLOZKA || '|' || ID_SABLONA_VYKONU) as varchar(200)) as V from "
                "SABLONA_VYKONU_POLOZKA where MNOZSTVI = " + std::to_string(7 + s)),
              key(s, 0) + "|" + key(s, 0))
        << Log(1);
  }
  EXPECT_EQ(M("select cast(list(ID_SABLONA_VYKONU_POLOZKA || '|' || cast(MNOZSTVI as integer)) as varchar(200)) as V "
              "from SABLONA_VYKONU_POLOZKA where ID_SABLONA_VYKONU = 920901"),
            "920901|1");
  // The partner and the patient whose code is '' on both sides keep their document and visit.
  EXPECT_EQ(M("select cast(list(ID_DOKLAD || '|' || coalesce(ID_PARTNER, 0)) as varchar(200)) as V from DOKLAD where "
              "DODATEK = 'GE-Z'"),
            "920950|920950")
      << Log(1);
  EXPECT_EQ(M("select cast(list(ID_DENNI_ZAZNAM || '|' || coalesce(ID_PACIENT, 0)) as varchar(200)) as V from "
              "DENNI_ZAZNAM where DIAGNOZA_POPIS = 'GE-Z'"),
            "920950|920950")
      << Log(1);
  EXPECT_EQ(M("select count(*) as V from PARTNER_KONTAKT where PARTNER_KONTAKT = 'GE-new'"), "4");
  // Main's own code-less partner keeps its rows as they were.
  EXPECT_EQ(M("select cast(list(ID_PARTNER_KONTAKT || '|' || PARTNER_KONTAKT) as varchar(200)) as V from "
              "PARTNER_KONTAKT where ID_PARTNER = 920901"),
            "920901|GE-new");
  EXPECT_EQ(M("select cast(list(ID_PARTNER_ZALOHA || '|' || POZNAMKA) as varchar(200)) as V from PARTNER_ZALOHA "
              "where ID_PARTNER = 920901"),
            "920902|GE main");
}

}  // namespace
}  // namespace pelvar::test
