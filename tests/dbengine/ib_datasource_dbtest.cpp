// Data sources and data links over a forward-only cursor against real Firebird 3
// (embedded): the source follows the dataset's state and rows, passes the events to its
// links, holds them back while switched off, and the links keep their modify state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_datasource.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

// A cursor whose state the tests may set directly.
class SourcedCursor : public TIB_Cursor {
 public:
  explicit SourcedCursor(TComponent* Owner) : TIB_Cursor(Owner) {}
  using TIB_Dataset::SetState;
};

// Records every event a link receives and what it sees.
class RecordingDataLink : public TIB_DataLink {
 public:
  // Both handlers are ordinary members that a test may replace. Once a test assigns its own
  // OnStateChanged or OnDataChange, the matching vector stops growing, while codes goes on
  // recording.
  explicit RecordingDataLink(TComponent* Owner) : TIB_DataLink(Owner) {
    OnStateChanged = [this](TIB_DataLink*, TIB_DataSource*) {
      // The event carries no state, so the link is asked for it at that moment. The vector
      // therefore holds what a control would read inside its own handler.
      states.push_back(GetState());
    };
    OnDataChange = [this](TIB_DataLink*, TIB_DataSource*, TIB_Column* f) {
      // A null column stands for a change of the whole row and is stored as it comes, so tests can
      // compare with {nullptr}.
      changes.push_back(f);
    };
  }
  // The code is stored before the base class acts on it, so an event is on record even when its
  // handler throws. Without the base call neither handler set in the constructor would run.
  void ProcessEvent(uint8_t Code, intptr_t Argument) override {
    codes.push_back(Code);
    TIB_DataLink::ProcessEvent(Code, Argument);
  }
  std::vector<int> codes;
  std::vector<TIB_DatasetState> states;
  std::vector<TIB_Column*> changes;
};

// Gives each test a cursor over three rows and a source, both owned by form_. The cursor starts
// unopened and the source without a dataset, so each test chooses the order of attaching, opening
// and linking. A test that deletes cur_ or src_ sets the member to null afterwards.
class DataSourceDb : public EngineDbTest {
 protected:
  void SetUp() override {
    MakeTestDatabase(
        "create table KLIENT (ID integer not null primary key, PRIJMENI varchar(30));\n"
        "commit;\n"
        "insert into KLIENT values (1, 'Novák');\n"
        "insert into KLIENT values (2, 'Dvořák');\n"
        "insert into KLIENT values (3, 'Černá');\n"
        "commit;\n");
    cur_ = new SourcedCursor(&form_);
    cur_->SetIB_Connection(conn_);
    cur_->SetIB_Transaction(tr_);
    cur_->SQL()->SetText("select ID, PRIJMENI from KLIENT order by ID");
    src_ = new TIB_DataSource(&form_);
  }
  void TearDown() override {
    // The handlers capture the test body's locals: drop them before the components go.
    for (int i = 0; i < form_.ComponentCount(); ++i) {
      // Searching form_ by type also reaches sources and links that a test created itself, not
      // just the fixture's members.
      if (auto* s = dynamic_cast<TIB_DataSource*>(form_.Components(i))) {
        s->BeforeAssignment = s->AfterAssignment = s->OnStateChanged = nullptr;
        s->OnDataChange = s->OnUpdateData = nullptr;
      }
      if (auto* l = dynamic_cast<TIB_DataLink*>(form_.Components(i))) {
        l->BeforeAssignment = l->AfterAssignment = l->OnStateChanged = nullptr;
        l->OnModifyStateChanged = nullptr;
        l->OnDataChange = l->OnUpdateData = nullptr;
      }
    }
    EngineDbTest::TearDown();
  }
  // Column 0 is ID in the fixture's select, and the rows come ordered by it, so the answer also
  // tells the cursor's position: 1, 2, then 3.
  int Id() { return cur_->Fields()->GetColumn(0)->GetAsInteger(); }

  SourcedCursor* cur_ = nullptr;
  TIB_DataSource* src_ = nullptr;
};

// Walks one source through its whole life: no dataset, assigned, opened, moved, closed and
// detached. The recorded events are cleared between some of the steps so that a later check cannot
// pass on an earlier step's events.
TEST_F(DataSourceDb, FollowsTheDatasetStateAndRowsAndPassesThemToLinks) {
  auto* link = new RecordingDataLink(&form_);
  link->SetDataSource(src_);
  std::vector<std::string> log;
  // The two assignment events get different datasets: this one the dataset being left,
  // AfterAssignment the one just taken. Attaching to an empty source thus logs before:nil and
  // after:set, and detaching logs before:set and after:nil.
  src_->BeforeAssignment = [&](TIB_DataSource*, TIB_Dataset* d) {
    log.push_back(d ? "before:set" : "before:nil");
  };
  src_->AfterAssignment = [&](TIB_DataSource*, TIB_Dataset* d) {
    log.push_back(d ? "after:set" : "after:nil");
  };
  int source_changes = 0;
  src_->OnDataChange = [&](TIB_StatementLink*, TIB_Statement*, TIB_Column*) { ++source_changes; };
  std::vector<TIB_DatasetState> source_states;
  src_->OnStateChanged = [&](TIB_DataSource* s, TIB_Dataset*) {
    source_states.push_back(s->GetState());
  };

  // A source without a dataset still answers each question: it is inactive, at both ends at once,
  // without a row and read-only.
  EXPECT_EQ(src_->GetState(), dstInactive);
  EXPECT_TRUE(src_->GetEof());
  EXPECT_TRUE(src_->GetBof());
  EXPECT_FALSE(src_->GetHasRow());
  EXPECT_TRUE(src_->GetReadOnly());

  src_->SetDataset(cur_);
  EXPECT_EQ(log, (std::vector<std::string>{"before:nil", "after:set"}));
  ASSERT_EQ(TIB_DataSource::DataSourcesOf(cur_).size(), 1u);
  EXPECT_EQ(link->GetDataset(), cur_);
  // Assignment: state change and a whole-row data change reach the link.
  EXPECT_EQ(link->codes.front(), setBeforeAssignment);
  EXPECT_FALSE(link->states.empty());
  EXPECT_FALSE(link->changes.empty());
  link->codes.clear();
  link->states.clear();
  link->changes.clear();
  source_states.clear();

  cur_->Open();
  EXPECT_EQ(src_->GetState(), dstBrowse);
  EXPECT_EQ(link->GetState(), dstBrowse);
  EXPECT_TRUE(src_->GetActive());
  EXPECT_TRUE(link->GetActive());
  EXPECT_TRUE(link->GetHasRow());
  EXPECT_FALSE(src_->GetReadOnly());
  EXPECT_FALSE(link->GetEditing());
  EXPECT_FALSE(link->ModifyState());
  // An assertion rather than an expectation, because back() on an empty vector is undefined and
  // the test must stop here first.
  ASSERT_FALSE(source_states.empty());
  EXPECT_EQ(source_states.back(), dstBrowse);
  ASSERT_FALSE(link->states.empty());
  EXPECT_EQ(link->states.back(), dstBrowse);
  EXPECT_EQ(Id(), 1);

  // Only growth is checked after the move, so the number of events that one Next sends is left
  // open.
  const size_t before = link->changes.size();
  const int source_before = source_changes;
  cur_->Next();
  EXPECT_EQ(Id(), 2);
  EXPECT_GT(link->changes.size(), before);
  EXPECT_GT(source_changes, source_before);

  // From row 2 the first Next reaches row 3 and the second runs past it; only then is Eof true.
  cur_->Next();
  cur_->Next();
  EXPECT_TRUE(src_->GetEof());

  cur_->Close();
  // The state that Close leaves is not named here. The link has to report whatever the cursor
  // reports, and must no longer be active.
  EXPECT_EQ(link->GetState(), cur_->GetState());
  EXPECT_FALSE(link->GetActive());

  log.clear();
  src_->SetDataset(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"before:set", "after:nil"}));
  EXPECT_TRUE(TIB_DataSource::DataSourcesOf(cur_).empty());
  EXPECT_EQ(link->GetDataset(), nullptr);
}

TEST_F(DataSourceDb, SwitchedOffSourceHoldsBackRowAndStateChanges) {
  src_->SetDataset(cur_);
  auto* link = new RecordingDataLink(&form_);
  link->SetDataSource(src_);
  std::vector<TIB_Column*> source_changes;
  src_->OnDataChange = [&](TIB_StatementLink*, TIB_Statement*, TIB_Column* f) {
    source_changes.push_back(f);
  };
  cur_->Open();

  // A row change while switched off: the link hears nothing; switching on fires
  // OnDataChange(nil) once.
  link->codes.clear();
  link->changes.clear();
  source_changes.clear();
  src_->SetEnabled(false);
  src_->SetEnabled(false);  // unchanged: no second disable
  // Since the repeated call did not raise the count to 2, the single SetEnabled(true) below is
  // enough to bring the source back.
  EXPECT_EQ(src_->DisableCount(), 1);
  cur_->Next();
  EXPECT_EQ(Id(), 2);
  EXPECT_TRUE(link->changes.empty());
  EXPECT_TRUE(source_changes.empty());
  src_->SetEnabled(true);
  EXPECT_EQ(source_changes, (std::vector<TIB_Column*>{nullptr}));
  EXPECT_TRUE(link->changes.empty());  // deferred data changes reach only OnDataChange

  // A state change while switched off is delivered once, as SysStateChanged to every link
  // plus OnDataChange(nil).
  link->states.clear();
  source_changes.clear();
  src_->SetEnabled(false);
  cur_->Close();
  EXPECT_TRUE(link->states.empty());
  src_->SetEnabled(true);
  EXPECT_EQ(link->states.size(), 1u);
  EXPECT_EQ(source_changes, (std::vector<TIB_Column*>{nullptr}));
  // Events 0, 1, 20 and 24 pass even while switched off.
  src_->SetEnabled(false);
  link->codes.clear();
  // The first of these two events is among those that pass, the second is not, so the link records
  // just one code. The check comes before the source is switched on again, so nothing delivered by
  // that step can blur it.
  src_->ProcessEvent(setFieldsRefsChanged, 0);
  src_->ProcessEvent(setLayoutChanged, 0);
  EXPECT_EQ(link->codes, (std::vector<int>{setFieldsRefsChanged}));
  src_->SetEnabled(true);
}

TEST_F(DataSourceDb, LinkModifyStateAndReadOnlyFollowSearchAndEditing) {
  src_->SetDataset(cur_);
  auto* link = new RecordingDataLink(&form_);
  int modify_changes = 0;
  // Set before the link gets its source, so the total checked after the loop covers the attachment
  // and the Prepare as well.
  link->OnModifyStateChanged = [&](TIB_DataLink*, TIB_DataSource*) { ++modify_changes; };
  link->SetDataSource(src_);
  cur_->Prepare();

  // In search state the link is read-only exactly when the dataset prevents searching.
  struct Case {
    bool prevent;
    bool read_only;
    bool modify;
  } cases[] = {{false, false, true}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prevent);
    cur_->SetPreventSearching(c.prevent);
    cur_->SetState(dstSearch);
    EXPECT_TRUE(src_->GetModifying());
    // Preventing a search makes only the link read-only. The source answers false in both cases.
    EXPECT_FALSE(src_->GetReadOnly());
    EXPECT_EQ(link->GetReadOnly(), c.read_only);
    EXPECT_EQ(link->ModifyState(), c.modify);
    cur_->SetState(dstPrepared);
    EXPECT_FALSE(link->ModifyState());
  }
  // The first case turns the modify state on in search and off on return to prepared, which makes
  // two changes. In the second it stays false throughout and adds none.
  EXPECT_EQ(modify_changes, 2);

  // Editing makes the link editable.
  cur_->SetState(dstEdit);
  EXPECT_TRUE(link->GetEditing());
  EXPECT_TRUE(link->ModifyState());
  cur_->SetState(dstPrepared);
  EXPECT_FALSE(link->ModifyState());
}

TEST_F(DataSourceDb, LinkReadOnlyFollowsTheDatasetsPreventRules) {
  src_->SetDataset(cur_);
  auto* link = new RecordingDataLink(&form_);
  link->SetDataSource(src_);
  cur_->Prepare();
  struct Case {
    TIB_DatasetState state;
    bool dataset_read_only, prevent_edit, prevent_insert, prevent_search;
    // Each prevent flag counts only in its own state: prevent_edit blocks dstEdit but not
    // dstInsert, and in dstBrowse all three together still leave the link editable. The dataset's
    // own read-only flag blocks dstBrowse.
    bool link_read_only;
  } cases[] = {
      {dstEdit, false, false, false, false, false},
      {dstEdit, false, true, false, false, true},
      {dstInsert, false, true, false, false, false},
      {dstInsert, false, false, true, false, true},
      {dstBrowse, false, true, true, true, false},
      {dstBrowse, true, false, false, false, true},
      // Searching ignores the dataset's read-only answer.
      {dstSearch, true, true, true, false, false},
      {dstSearch, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    // The loop variable is a reference into the array, so the subtraction gives the index of the
    // case and a failure names its row in the table.
    SCOPED_TRACE(static_cast<int>(&c - cases));
    cur_->SetReadOnly(c.dataset_read_only);
    cur_->SetPreventEditing(c.prevent_edit);
    cur_->SetPreventInserting(c.prevent_insert);
    cur_->SetPreventSearching(c.prevent_search);
    cur_->SetState(c.state);
    EXPECT_EQ(link->GetReadOnly(), c.link_read_only);
    // The source looks at no prevent flag, only at the dataset's read-only flag, and ignores even
    // that in search: the dstBrowse case with the flag set gives true, the dstSearch case with it
    // set gives false.
    EXPECT_EQ(src_->GetReadOnly(), c.state != dstSearch && c.dataset_read_only);
    cur_->SetState(dstPrepared);
  }
  // The last case leaves searching prevented, and with that flag still set the first Modify below
  // would be refused.
  cur_->SetReadOnly(false);
  cur_->SetPreventEditing(false);
  cur_->SetPreventInserting(false);
  cur_->SetPreventSearching(false);

  // Modify in search state does nothing and answers True; a read-only link refuses.
  cur_->SetState(dstSearch);
  EXPECT_TRUE(link->Modify());
  EXPECT_EQ(cur_->GetState(), dstSearch);
  // The flag is changed while the search is already under way, and the link obeys it at once
  // without a new state change.
  cur_->SetPreventSearching(true);
  EXPECT_FALSE(link->Modify());
  cur_->SetState(dstPrepared);
}

TEST_F(DataSourceDb, ModifyEditsARowAndInsertSkipsAForwardOnlyRow) {
  src_->SetDataset(cur_);
  auto* link = new RecordingDataLink(&form_);
  link->SetDataSource(src_);
  cur_->SetRequestLive(true);
  cur_->Open();
  ASSERT_TRUE(src_->GetHasRow());
  // A forward-only dataset that holds a row does not insert.
  EXPECT_FALSE(src_->Insert());
  EXPECT_EQ(cur_->GetState(), dstBrowse);
  // AutoEdit off: nothing starts.
  src_->AutoEdit = false;
  EXPECT_FALSE(src_->Edit());
  EXPECT_EQ(cur_->GetState(), dstBrowse);
  src_->AutoEdit = true;
  // With a row present Modify starts an edit; the next test shows it choosing an insert when there
  // is none.
  EXPECT_TRUE(link->Modify());
  EXPECT_EQ(cur_->GetState(), dstEdit);
  EXPECT_TRUE(link->ModifyState());
  cur_->Cancel();
  EXPECT_EQ(cur_->GetState(), dstBrowse);
  EXPECT_FALSE(link->ModifyState());
}

TEST_F(DataSourceDb, ModifyOnAnEmptyDatasetInserts) {
  // The fixture's IDs start at 1, so this condition matches no row and the cursor opens empty.
  cur_->SQL()->SetText("select ID, PRIJMENI from KLIENT where ID < 0");
  cur_->SetRequestLive(true);
  src_->SetDataset(cur_);
  cur_->Open();
  ASSERT_FALSE(src_->GetHasRow());
  EXPECT_TRUE(src_->Modify());
  EXPECT_EQ(cur_->GetState(), dstInsert);
  cur_->Cancel();
}

TEST_F(DataSourceDb, LinkEventTableAndReentry) {
  src_->SetDataset(cur_);
  auto* link = new RecordingDataLink(&form_);
  link->SetDataSource(src_);
  cur_->Open();
  cur_->Next();
  // The row number matters below: the refresh event carries a row number as its argument, and the
  // link compares it with the current one, so 1 is ignored and 2 is taken.
  ASSERT_EQ(cur_->GetRowNum(), 2);

  // Event 25 for another row does nothing; for the current row it is a whole-row change.
  link->changes.clear();
  src_->ProcessEvent(dsetRowRefreshed, 1);
  EXPECT_TRUE(link->changes.empty());
  src_->ProcessEvent(dsetRowRefreshed, 2);
  EXPECT_EQ(link->changes, (std::vector<TIB_Column*>{nullptr}));

  // A data change arriving while the data-change handler runs is dropped.
  link->changes.clear();
  int depth = 0;
  // This replaces the recording handler, so the calls are counted in depth instead. If the nested
  // RefreshData were not dropped, the handler would call itself without end.
  link->OnDataChange = [&](TIB_DataLink* l, TIB_DataSource*, TIB_Column*) {
    ++depth;
    l->RefreshData();
  };
  link->RefreshData();
  EXPECT_EQ(depth, 1);

  // The update-data handler is not re-entered and its flag is cleared after a throw.
  int updates = 0;
  link->OnUpdateData = [&](TIB_DataLink* l, TIB_DataSource*, TIB_Column*) {
    ++updates;
    l->UpdateData();
    throw EAbort("x");
  };
  EXPECT_THROW(src_->ProcessEvent(dsetUpdateData, 0), EAbort);
  EXPECT_THROW(link->UpdateRecord(), EAbort);
  // One call comes through the source's event and one through UpdateRecord; the nested UpdateData
  // adds none. Had the flag survived the first throw, the second route would have skipped the
  // handler and the count would be 1.
  EXPECT_EQ(updates, 2);

  // Handlers of the other codes, and the event hook after each.
  std::vector<std::string> fired;
  auto rec = [&](const char* n) { return [&fired, n](TIB_DataLink*, TIB_DataSource*) { fired.push_back(n); }; };
  link->BeforeExecute = rec("6");
  link->AfterExecute = rec("7");
  link->OnLayoutChanged = rec("15");
  link->OnOrderingItemChanged = rec("28");
  link->OnOrderingLinkChanged = rec("29");
  link->OnSearchingLinkChanged = rec("30");
  // Code 99 has no handler here and must pass without effect, so seven events leave six entries,
  // in the order they were sent.
  for (uint8_t code : {6, 7, 15, 28, 29, 30, 99}) src_->ProcessEvent(code, 0);
  EXPECT_EQ(fired, (std::vector<std::string>{"6", "7", "15", "28", "29", "30"}));
}

TEST_F(DataSourceDb, LinkAttachedDuringStateChangeGetsSecondPass) {
  src_->SetDataset(cur_);
  auto* first = new RecordingDataLink(&form_);
  auto* late = new RecordingDataLink(&form_);
  first->SetDataSource(src_);
  // The late link joins from inside a handler, while the source is still telling its links about
  // the state.
  first->OnStateChanged = [&](TIB_DataLink*, TIB_DataSource* s) { late->SetDataSource(s); };
  late->states.clear();
  src_->DoStateChanged();
  // Exactly one entry rules out both mistakes: the late link being missed, and its being told
  // twice.
  EXPECT_EQ(late->states.size(), 1u);
}

TEST_F(DataSourceDb, OnlyDatasetsAttachAndDestroyDetachesEverything) {
  auto* plain = new TIB_Statement(&form_);
  try {
    // SetStatement accepts a plain statement at compile time, so the check for a dataset happens
    // at run time and raises. The refused object must not stay attached.
    src_->SetStatement(plain);
    FAIL() << "nothing raised";
  } catch (const EIB_DatasetError& e) {
    EXPECT_EQ(AnsiToUtf8(e.Message()), "Chybný typ třídy");
  }
  EXPECT_EQ(src_->GetDataset(), nullptr);

  src_->SetDataset(cur_);
  auto* a = new RecordingDataLink(&form_);
  auto* b = new RecordingDataLink(&form_);
  a->SetDataSource(src_);
  b->SetDataSource(src_);
  EXPECT_EQ(src_->Get_DataLinkCount(), 2);
  delete a;
  EXPECT_EQ(src_->Get_DataLinkCount(), 1);
  delete src_;
  src_ = nullptr;
  EXPECT_EQ(b->DataSource(), nullptr);
  EXPECT_TRUE(TIB_DataSource::DataSourcesOf(cur_).empty());
  cur_->Open();  // nothing dangling
  EXPECT_EQ(Id(), 1);
}

TEST_F(DataSourceDb, EditInsertAndModifyAnswerFalseWhenTheDatasetRefuses) {
  src_->SetDataset(cur_);
  auto* link = new RecordingDataLink(&form_);
  link->SetDataSource(src_);
  cur_->SetRequestLive(true);
  cur_->Open();
  cur_->SetPreventEditing(true);
  EXPECT_FALSE(src_->Edit());
  // Modify does not fall back to an insert when editing is refused, because the choice between the
  // two depends on whether there is a row.
  EXPECT_FALSE(src_->Modify());
  EXPECT_FALSE(link->Modify());
  EXPECT_EQ(cur_->GetState(), dstBrowse);

  cur_->SQL()->SetText("select ID, PRIJMENI from KLIENT where ID < 0");
  cur_->Open();
  ASSERT_FALSE(src_->GetHasRow());
  // PreventEditing is still set from the first half, but without a row Modify takes the insert
  // route, so this flag is the one that refuses it.
  cur_->SetPreventInserting(true);
  EXPECT_FALSE(src_->Insert());
  EXPECT_FALSE(src_->Modify());
  EXPECT_EQ(cur_->GetState(), dstBrowse);
}

TEST_F(DataSourceDb, DestroyingASourceFiresNothingIntoItsHandlers) {
  src_->SetDataset(cur_);
  cur_->Open();
  auto* link = new RecordingDataLink(&form_);
  link->SetDataSource(src_);
  std::vector<std::string> fired;
  // The handlers are set only after the source is attached and the cursor open, so any entry in
  // the log must come from the destruction.
  src_->BeforeAssignment = [&](TIB_DataSource*, TIB_Dataset*) { fired.push_back("before"); };
  src_->AfterAssignment = [&](TIB_DataSource*, TIB_Dataset*) { fired.push_back("after"); };
  src_->OnStateChanged = [&](TIB_DataSource*, TIB_Dataset*) { fired.push_back("state"); };
  src_->OnDataChange = [&](TIB_StatementLink*, TIB_Statement*, TIB_Column*) { fired.push_back("data"); };
  delete src_;
  src_ = nullptr;
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(fired.empty()) << fired.front();
  // The links are still told that their source went away.
  EXPECT_EQ(link->DataSource(), nullptr);
  EXPECT_EQ(link->GetState(), dstInactive);
  EXPECT_TRUE(TIB_DataSource::DataSourcesOf(cur_).empty());
}

TEST_F(DataSourceDb, DestroyingTheDatasetDetachesItsSources) {
  src_->SetDataset(cur_);
  auto* link = new RecordingDataLink(&form_);
  link->SetDataSource(src_);
  // Kept only as a key for the lookup below, since the object no longer exists by then.
  const TIB_Dataset* gone = cur_;
  delete cur_;
  cur_ = nullptr;
  EXPECT_EQ(src_->GetDataset(), nullptr);
  EXPECT_TRUE(TIB_DataSource::DataSourcesOf(gone).empty());
  EXPECT_EQ(link->GetState(), dstInactive);
  // A link whose source has lost its dataset answers false, unlike a source without a dataset,
  // which calls itself read-only.
  EXPECT_TRUE(link->GetReadOnly() == false);
}

TEST_F(DataSourceDb, FocusMovesBetweenSourcesOnlyWhenAllowed) {
  auto* other = new TIB_DataSource(&form_);
  src_->SetDataset(cur_);
  std::vector<std::string> log;
  auto rec = [&log](const char* n) {
    return [&log, n](TIB_DataSource*, TIB_Dataset*) { log.push_back(n); };
  };
  src_->OnGainFocus = rec("src+");
  src_->OnLoseFocus = rec("src-");
  other->OnGainFocus = rec("other+");
  src_->SetFocus();  // AllowFocus is off
  EXPECT_TRUE(log.empty());
  // Announcing focus implies allowing it, so this also turns AllowFocus on. The reverse holds
  // further down, where turning AllowFocus off clears AnnounceFocus.
  src_->SetAnnounceFocus(true);
  EXPECT_TRUE(src_->AllowFocus());
  src_->SetFocus();
  EXPECT_EQ(src_->IB_Session()->FocusedDataSource(), src_);
  EXPECT_EQ(src_->IB_Session()->FocusedDataset(), cur_);
  other->SetAllowFocus(true);
  other->SetFocus();
  // The old source hears of its loss before the new one hears of its gain.
  EXPECT_EQ(log, (std::vector<std::string>{"src+", "src-", "other+"}));
  src_->SetAllowFocus(false);
  EXPECT_FALSE(src_->AnnounceFocus());
  // TearDown does not reset the focus handlers, and these capture the local log, so they are
  // dropped here, before the deletion below.
  src_->OnGainFocus = src_->OnLoseFocus = other->OnGainFocus = nullptr;
  delete other;  // the session forgets a focused source that goes away
  EXPECT_EQ(src_->IB_Session()->FocusedDataSource(), nullptr);
}

}  // namespace
}  // namespace pelvar::test
