// The transaction without a server: its explicit mode, states and events, the
// connections it spans, the pass over its datasets when it ends, the transaction link,
// the preset transactions and the database component; the server-version parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/filer.h"
#include "platform/streams.h"
#include "transaction_calls.h"

namespace pelvar::test {
namespace ib_components_transaction_test {

TEST(ServerVersion, ParsedIntoPlatformKindNumbersAndName) {
  struct Case {
    const char* text;
    const char* platform;
    const char* kind;
    int major, minor, release, build;
    const char* name;
  };
  // The last number of three is taken as the build, not the release: "WI-V6.3.2" gives release 0
  // and build 2. Four numbers fill all four fields, two leave release and build at 0, and an empty
  // text yields empty strings and zeros.
  const Case cases[] = {
      {"WI-V2.5.2.26540 Firebird 2.5", "WI", "V", 2, 5, 2, 26540, "Firebird 2.5"},
      {"WI-V6.3.2 X", "WI", "V", 6, 3, 0, 2, "X"},
      {"LI-V3.0.11.33703 Firebird 3.0", "LI", "V", 3, 0, 11, 33703, "Firebird 3.0"},
      {"LI-T4.0", "LI", "T", 4, 0, 0, 0, ""},
      {"", "", "", 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TIB_ConnectCharacteristics ch;
    ch.dbServer_Version = c.text;
    ch.dbServer_Major = 99;  // cleared first
    ParseServerVersion(ch);
    EXPECT_EQ(ch.dbServer_Platform, c.platform);
    EXPECT_EQ(ch.dbServer_Kind, c.kind);
    EXPECT_EQ(ch.dbServer_Major, c.major);
    EXPECT_EQ(ch.dbServer_Minor, c.minor);
    EXPECT_EQ(ch.dbServer_Release, c.release);
    EXPECT_EQ(ch.dbServer_Build, c.build);
    EXPECT_EQ(ch.dbServer_Name, c.name);
  }
}

TEST(ConnectCharacteristics, RefusedWhileNotConnected) {
  TComponent form(nullptr);
  new TIB_Session(&form);
  auto* conn = new TIB_Connection(&form);
  // All three calls need an attached database and refuse with this same message.
  const AnsiString text = CZ("Nemohu získat charakteristiku spojení");
  EXPECT_EQ(ErrorOf([&] { conn->Characteristics(); }), text);
  EXPECT_EQ(ErrorOf([&] { conn->MakeStoredIdent("MyTable"); }), text);
  EXPECT_EQ(ErrorOf([&] { conn->MakeIdent("x"); }), text);
  // Nothing to check and nothing to lose while not connected.
  EXPECT_TRUE(conn->CheckConnection());
  EXPECT_TRUE(conn->ProbeOldParameterOrder());
}

// form owns session and tr, so the raw pointers need no delete. Attach runs in the constructor
// body, when the members exist, so the log starts with what happens after their construction.
struct Rig {
  TransactionLog rec;  // first: logs while the form goes
  TComponent form{nullptr};
  TIB_Session* session = new TIB_Session(&form);
  TIB_Transaction* tr = new TIB_Transaction(&form);
  Rig() { rec.Attach(tr, &form); }
  std::vector<std::string>& log() { return rec.log; }
};

TEST(Transaction, ExplicitModeAndWhatAnEmptyEndSends) {
  Rig rig;
  TIB_Transaction& tr = *rig.tr;
  EXPECT_EQ(tr.State(), tsNone);
  EXPECT_EQ(tr.Isolation(), tiCommitted);
  EXPECT_TRUE(tr.RecVersion());
  EXPECT_FALSE(tr.GetAutoCommit());

  // Neither started, explicit nor pending: only event 20.
  tr.Commit();
  tr.Rollback();
  tr.SavePoint();
  // One e20 per call and no Before or After event: an idle transaction runs no end sequence.
  EXPECT_EQ(rig.log(), (std::vector<std::string>{"e20", "e20", "e20"}));
  rig.log().clear();

  tr.StartTransaction();
  EXPECT_TRUE(tr.InTransaction());
  EXPECT_FALSE(tr.GetStarted()) << "the server transaction starts at the first need";
  // A second start is refused without a trace in the log: the single e20 checked next comes from
  // the first StartTransaction.
  EXPECT_EQ(ErrorOf([&] { tr.StartTransaction(); }), CZ("Transakce již byla nastartována"));
  EXPECT_EQ(rig.log(), std::vector<std::string>{"e20"});
  rig.log().clear();

  tr.Commit();
  EXPECT_FALSE(tr.InTransaction());
  EXPECT_EQ(tr.State(), tsNone);
  // BeforeEnd and AfterEnd enclose the commit's own pair of events. The codes e4 and e5 belong to
  // Commit, and Rollback has e10 and e11 in their place, while e16, e17 and e20 occur in both
  // sequences.
  EXPECT_EQ(rig.log(), (std::vector<std::string>{"e20", "BeforeEnd", "e16", "BeforeCommit", "e4",
                                                 "e5", "e20", "AfterCommit", "e17", "AfterEnd",
                                                 "e20"}));

  rig.log().clear();
  tr.StartTransaction();
  tr.Rollback();
  // Here the log was cleared before StartTransaction, so its e20 stands in front of the one that
  // opens the Rollback sequence. That is why this list begins with two.
  EXPECT_EQ(rig.log(), (std::vector<std::string>{"e20", "e20", "BeforeEnd", "e16", "BeforeRollback",
                                                 "e10", "e11", "e20", "AfterRollback", "e17",
                                                 "AfterEnd", "e20"}));
  EXPECT_FALSE(tr.InTransaction());

  // CommitRetaining ends the explicit mode too (the server transaction would go on).
  tr.StartTransaction();
  tr.CommitRetaining();
  EXPECT_FALSE(tr.InTransaction());

  tr.SetServerAutoCommit(true);
  // GetAutoCommit also answers true when just the server-side setting is on. IsAutoCommitStored
  // stays false, so the derived value does not pass for one that was set directly.
  EXPECT_TRUE(tr.GetAutoCommit());
  EXPECT_FALSE(tr.IsAutoCommitStored());
  EXPECT_EQ(ErrorOf([&] { tr.StartTransaction(); }),
            CZ("Explicitní transakce není povolena při ServerAutoCommit"));
  // The refusal comes before the explicit mode is switched on, so a failed start leaves nothing to
  // undo.
  EXPECT_FALSE(tr.InTransaction());
}

TEST(Transaction, PendingCountsDriveTheStateAndActivate) {
  Rig rig;
  TIB_Transaction& tr = *rig.tr;
  // Two separate counts feed one state, and either of them above zero is enough for
  // tsActivePending. The steps go from post 1, cached 0 to post 0, cached 1, which is still
  // pending, and then to both 0.
  tr.AdjustPostPendingCount(1);
  EXPECT_EQ(tr.State(), tsActivePending);
  EXPECT_TRUE(tr.HasPendingWork());
  tr.AdjustCachedUpdatesPendingCount(1);
  tr.AdjustPostPendingCount(-1);
  EXPECT_EQ(tr.State(), tsActivePending);
  tr.AdjustCachedUpdatesPendingCount(-1);
  // With both counts back at zero the state is tsInactive, not tsNone. It takes an end of the
  // transaction, such as the Rollback below, to reach tsNone.
  EXPECT_EQ(tr.State(), tsInactive);
  EXPECT_FALSE(tr.HasPendingWork());

  tr.Activate();
  EXPECT_EQ(tr.State(), tsActive) << "not AutoCommit: the change waits for Commit";
  tr.Rollback();
  EXPECT_EQ(tr.State(), tsNone);

  // Activate is refused while a start is pending.
  tr.SetAutoCommit(true);
  // While loading, EnsureStarted puts the start off: it returns false and leaves
  // tsInactivePending, the state in which Activate throws.
  tr.BeginLoading();
  EXPECT_FALSE(tr.EnsureStarted());
  EXPECT_EQ(tr.State(), tsInactivePending);
  EXPECT_EQ(ErrorOf([&] { tr.Activate(); }), CZ("Chybný stav transakce. Nemohu aktivovat"));
  tr.EndLoading();

  // A pending count never wraps.
  tr.AdjustRowLockCount(std::numeric_limits<int32_t>::max());
  // 2147483647 + 1 does not fit in int32_t. The exception comes before the count is stored, so the
  // old value is still there afterwards.
  EXPECT_THROW(tr.AdjustRowLockCount(1), EIntOverflow);
  EXPECT_EQ(tr.RowLockCount(), std::numeric_limits<int32_t>::max());
}

TEST(Transaction, ConnectionsKeepTheirPositionsAndLists) {
  Rig rig;
  TIB_Transaction& tr = *rig.tr;
  auto* a = new TIB_Connection(&rig.form);
  auto* b = new TIB_Connection(&rig.form);
  auto* c = new TIB_Connection(&rig.form);
  auto* d = new TIB_Connection(&rig.form);
  tr.SetIB_Connection(a);
  tr.SetIB_Connection1(b);
  tr.SetIB_Connection2(c);
  EXPECT_EQ(tr.Get_ConnectionCount(), 3);
  // Membership is kept on both sides: the connection lists the transaction as well, and both lists
  // have to change together.
  EXPECT_EQ(a->TransactionCount(), 1);
  EXPECT_EQ(a->GetTransaction(0), &tr);

  tr.SetIB_Connection(b);  // already there: nothing
  EXPECT_EQ(tr.GetIB_Connection(), a);
  EXPECT_EQ(tr.GetIB_Connection1(), b);

  // A new connection at position 0 removes the first and is appended as the third.
  tr.SetIB_Connection(d);
  // The list goes from a, b, c to b, c, d. The getter of position 0 therefore returns b after d
  // was set there, so a caller must not expect to read back the connection it has just assigned.
  EXPECT_EQ(tr.GetIB_Connection(), b);
  EXPECT_EQ(tr.GetIB_Connection1(), c);
  EXPECT_EQ(tr.GetIB_Connection2(), d);
  EXPECT_EQ(a->TransactionCount(), 0);
  EXPECT_EQ(tr.IndexOfConnection(a), -1);
  // An index past the end gives null instead of an error.
  EXPECT_EQ(tr.GetConnection(7), nullptr);

  // Null at a position removes the connection there and closes the gap: b, c, d becomes b, d.
  tr.SetIB_Connection1(nullptr);
  EXPECT_EQ(tr.Get_ConnectionCount(), 2);
  EXPECT_EQ(c->TransactionCount(), 0);

  // A connection that goes leaves the transaction.
  delete b;
  // The destroyed connection takes itself out of the list, which leaves d to move up to position
  // 0.
  EXPECT_EQ(tr.Get_ConnectionCount(), 1);
  EXPECT_EQ(tr.GetIB_Connection(), d);

  // Without connections and without a default connection there is nothing to start on.
  tr.RemoveAllConnections();
  rig.session->SetAllowDefaultConnection(false);
  EXPECT_EQ(ErrorOf([&] { tr.EnsureStarted(); }), CZ("Transakce nemá spojení"));
}

TEST(Transaction, DatasetPassOfCommitFollowsTheCommitActions) {
  Rig rig;
  TIB_Transaction& tr = *rig.tr;
  auto* conn = new TIB_Connection(&rig.form);
  std::vector<std::string>& log = rig.log();
  // The datasets join the transaction in the order they are made here, and within each pass the
  // expected log follows that order.
  auto make = [&](const char* name, TIB_CommitAction action) {
    auto* d = new FakeDataset(&rig.form, log, name, &tr, conn);
    d->commit_action = action;
    d->Open();
    return d;
  };
  FakeDataset* closing = make("close", caClose);
  FakeDataset* fetching = make("fetch", caFetchAll);
  FakeDataset* keys = make("keys", caRefreshKeys);
  FakeDataset* full = make("full", caRefresh);
  FakeDataset* invalid = make("inval", caInvalidateCursor);
  FakeDataset* uni = make("uni", caRefresh);
  // uni has the same action as full, but a unidirectional dataset is closed in the pass before the
  // commit instead of being refreshed after it.
  uni->unidirectional = true;
  // An open edit on the dataset that the commit will close shows the order that matters: the post
  // has to come before the close, or the edit would be lost.
  closing->StartEdit();
  keys->work_flags = 0xFF;
  tr.StartTransaction();
  // Drops the entries of opening, editing and starting, so the comparison below covers Commit
  // alone.
  log.clear();

  tr.Commit();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "e20", "BeforeEnd", "e16", "BeforeCommit", "e4",
                     "close.post",                               // PostAllDatasets
                     "close.close", "fetch.fetchall", "uni.close",  // the pass before
                     "keys.refresh", "full.refreshall", "inval.refresh",  // the pass after
                     "e5", "e20", "AfterCommit", "e17", "AfterEnd", "e20"}));
  EXPECT_FALSE(closing->editing);
  // 0xFF without the low five bits 0x1F is 0xE0, so the upper three bits must survive the refresh.
  EXPECT_EQ(keys->work_flags, 0xE0) << "the five low work bits are cleared after";
  EXPECT_EQ(tr.State(), tsNone);
  (void)fetching;
  (void)full;
  (void)invalid;
}

TEST(Transaction, RollbackCancelsEditsAndAFailedPostKeepsEverything) {
  Rig rig;
  TIB_Transaction& tr = *rig.tr;
  auto* conn = new TIB_Connection(&rig.form);
  std::vector<std::string>& log = rig.log();
  auto* master = new FakeDataset(&rig.form, log, "master", &tr, conn);
  auto* detail = new FakeDataset(&rig.form, log, "detail", &tr, conn);
  auto* cached = new FakeDataset(&rig.form, log, "cached", &tr, conn);
  detail->master = master;
  cached->cached = true;
  tr.StartTransaction();

  // The inserted master is posted before its detail (the detail comes first here).
  tr.RemoveDataset(master);
  // Adding the master again puts it behind the detail in the list. The order checked below can
  // then come from the master link alone, not from the list order.
  tr.AddDataset(master);
  master->StartEdit(true);
  detail->StartEdit();
  cached->StartEdit();
  log.clear();
  tr.Commit();
  // The first five entries are e20, BeforeEnd, e16, BeforeCommit and e4, so the two posts stand at
  // positions 5 and 6.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 5, log.begin() + 7),
            (std::vector<std::string>{"master.post", "detail.post"}));
  EXPECT_TRUE(cached->editing) << "cached updates are not posted";
  // The edit of the cached dataset was skipped by the posting and still counts as pending, so the
  // state does not fall back to tsNone although the commit went through.
  EXPECT_EQ(tr.State(), tsActivePending);

  // A post that fails aborts the commit: state and explicit flag stay.
  tr.StartTransaction();
  detail->StartEdit();
  detail->fail_post = true;
  // Taken after StartEdit, so the comparison shows that the failed commit itself changed nothing.
  const TIB_TransactionState before = tr.State();
  log.clear();
  EXPECT_EQ(ErrorOf([&] { tr.Commit(); }), "post failed");
  EXPECT_TRUE(tr.InTransaction());
  EXPECT_EQ(tr.State(), before);
  EXPECT_EQ(std::count(log.begin(), log.end(), "AfterCommit"), 0);

  // Rollback cancels through the pass; RollbackRetaining before the server call.
  log.clear();
  tr.Rollback();
  // The edit whose post failed is still open at this point, and Rollback cancels it without trying
  // to post it again.
  EXPECT_NE(std::find(log.begin(), log.end(), "detail.cancel"), log.end());
  EXPECT_FALSE(detail->editing);
  EXPECT_FALSE(tr.InTransaction());

  // Edits left after posting are reported.
  tr.StartTransaction();
  // Posting or cancelling the listed datasets cannot lower this count. Both calls check it after
  // their pass and throw when something is left, instead of ending the transaction over an unsaved
  // edit.
  tr.AdjustPostPendingCount(1);  // an edit no dataset of the list owns
  EXPECT_EQ(ErrorOf([&] { tr.Commit(); }), CZ("Chyba při ukládání všech datasetů"));
  EXPECT_EQ(ErrorOf([&] { tr.RollbackRetaining(); }),
            CZ("Chyba při stornování všech datasetů"));
  // Takes back the count raised by hand above, as no dataset would do it.
  tr.AdjustPostPendingCount(-1);
  cached->cached = false;
  cached->editing = false;
  tr.AdjustPostPendingCount(-1);
}

TEST(Transaction, ADatasetLeavingDuringThePassSkipsNoOther) {
  Rig rig;
  TIB_Transaction& tr = *rig.tr;
  auto* conn = new TIB_Connection(&rig.form);
  std::vector<std::string>& log = rig.log();
  auto* a = new FakeDataset(&rig.form, log, "a", &tr, conn);
  auto* b = new FakeDataset(&rig.form, log, "b", &tr, conn);
  a->Open();
  b->Open();
  // a leaves the transaction while the pass is calling it, which moves b from index 1 to index 0.
  // A pass that simply stepped on to index 1 would miss b and leave it open.
  a->leave_on_close = true;
  tr.StartTransaction();
  log.clear();
  tr.Commit();
  EXPECT_NE(std::find(log.begin(), log.end(), "b.close"), log.end());
  // a is gone from the list and b stays in it: closing a dataset does not by itself remove it.
  EXPECT_EQ(tr.Get_DatasetCount(), 1);
}

TEST(Transaction, CachedUpdatesAreAppliedDetailsFirstThenCommitted) {
  Rig rig;
  TIB_Transaction& tr = *rig.tr;
  auto* conn = new TIB_Connection(&rig.form);
  std::vector<std::string>& log = rig.log();
  auto* master = new FakeDataset(&rig.form, log, "master", &tr, conn);
  auto* detail = new FakeDataset(&rig.form, log, "detail", &tr, conn);
  master->buffered = detail->buffered = true;
  detail->master = master;
  log.clear();
  // An empty list stands for the transaction's own datasets: both are applied below without being
  // named.
  tr.ApplyUpdates({});
  const std::vector<std::string> datasets_only = [&] {
    std::vector<std::string> r;
    for (const auto& s : log) {
      // Dataset entries have the form "name.action", while event entries such as e20 or
      // AfterCommit hold no dot, so the dot is enough to tell them apart.
      if (s.find('.') != std::string::npos) r.push_back(s);
    }
    return r;
  }();
  // Applying runs from detail to master, although the master was created first. The updates are
  // marked as committed in the opposite order, and not before both applies have gone through.
  EXPECT_EQ(datasets_only,
            (std::vector<std::string>{"detail.apply", "master.apply", "master.commitupdates",
                                      "detail.commitupdates"}));
  // ApplyUpdates opens the explicit transaction and ends it by itself, on success here and after
  // the refusal below.
  EXPECT_FALSE(tr.InTransaction());

  // A dataset of another transaction is refused, and the work is rolled back.
  TIB_Transaction other(nullptr);
  other.SetName("other");
  tr.SetName("mine");
  // Declared after other, so it is destroyed before the transaction it belongs to. Both
  // transactions are named because the message identifies the dataset and the transaction that
  // refused it.
  FakeDataset stranger(nullptr, log, "stranger", &other, conn);
  EXPECT_EQ(ErrorOf([&] { tr.ApplyUpdates({&stranger}); }),
            CZ("Nemohu měnit, stranger není vlastněno mine"));
  EXPECT_FALSE(tr.InTransaction());

  // Activate marks a change that waits for Commit. ApplyUpdates refuses to start on top of it, as
  // its own commit or rollback would decide over that change too.
  tr.Activate();
  EXPECT_EQ(ErrorOf([&] { tr.ApplyUpdates({}); }), CZ("Transakce má nevyřízené změny"));
  tr.Rollback();
}

TEST(Transaction, ConfirmCloseKeepsDropsOrLeavesPendingWork) {
  Rig rig;
  TIB_Transaction& tr = *rig.tr;
  auto* conn = new TIB_Connection(&rig.form);
  std::vector<std::string>& log = rig.log();
  auto* ds = new FakeDataset(&rig.form, log, "ds", &tr, conn);
  // The answers are used up in the order given, and the callback turns a mismatch with the script
  // into a test failure.
  TScriptedResponder dialogs([](const std::string& m) { ADD_FAILURE() << m; });
  dialogs.Expect(mtConfirmation, CZ("Uložit změny?"), mrCancel)
      .Expect(mtConfirmation, CZ("Uložit změny?"), mrYes)
      .Expect(mtConfirmation, "Keep the visit?", mrNo);

  ds->StartEdit();
  EXPECT_EQ(tr.ConfirmClose(), 2);
  EXPECT_TRUE(ds->editing) << "Cancel leaves everything";
  log.clear();
  // No new StartEdit is needed: the edit kept by Cancel is still pending and brings up the same
  // question again.
  EXPECT_EQ(tr.ConfirmClose(), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "ds.post"), 1) << "Yes keeps the work";
  // Yes goes through CommitRetaining, not Commit, so the work is saved without the full end of the
  // transaction.
  EXPECT_NE(std::find(log.begin(), log.end(), "AfterCommitRetaining"), log.end());

  TStringList prompt;
  prompt.Add("Keep the visit?");
  // The text set here takes the place of the default question, as the third and fourth scripted
  // dialogs expect.
  tr.SetConfirmClosePrompt(&prompt);
  ds->StartEdit();
  log.clear();
  EXPECT_EQ(tr.ConfirmClose(), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "ds.cancel"), 1) << "No drops it";
  // Nothing is left in the script, so a question raised by the next ConfirmClose would have no
  // answer waiting and would be noticed.
  EXPECT_EQ(dialogs.Pending(), 0u);

  // Without pending work there is no question; a failure is shown and answers 3.
  EXPECT_EQ(tr.ConfirmClose(), 1);
  std::vector<std::string> shown;
  // ConfirmClose does not let the post's exception out: it hands it to the application's handler
  // and returns 3. The handler refers to the local vector shown and the application object
  // outlives this test, so it is removed again below.
  Application()->SetOnException(
      [&shown](TObject*, const Exception& e) { shown.push_back(e.Message()); });
  ds->StartEdit();
  ds->fail_post = true;
  dialogs.Expect(mtConfirmation, "Keep the visit?", mrYes);
  EXPECT_EQ(tr.ConfirmClose(), 3);
  EXPECT_EQ(shown, std::vector<std::string>{"post failed"});
  Application()->SetOnException(nullptr);
  ds->fail_post = false;
  tr.Rollback();
}

TEST(Transaction, SettingsChangeWhileIdleAndTimeoutPropsAreCopied) {
  TComponent form(nullptr);
  new TIB_Session(&form);
  auto* tr = new TIB_Transaction(&form);
  tr->SetReadOnly(true);
  tr->SetIsolation(tiConcurrency);
  tr->SetRecVersion(false);
  tr->SetLockWait(true);
  EXPECT_TRUE(tr->ReadOnly());
  EXPECT_EQ(tr->Isolation(), tiConcurrency);
  EXPECT_FALSE(tr->RecVersion());
  EXPECT_TRUE(tr->LockWait());
  EXPECT_EQ(TransactionStateText(tsCommitRefreshPending), "State=CommitRefreshPending");
  // A state without a text of its own gets the fallback instead of an error.
  EXPECT_EQ(TransactionStateText(tsSavePointPending), "State=Unknown");

  // The time-out settings are copied, not shared; the error flag stays.
  TIB_TimeoutProps props;
  props.AllowCheckOAT = 7;
  props.ForceClosed = 99;
  props.DisableCheckOATFromError = true;
  tr->SetTimeoutProps(&props);
  EXPECT_EQ(tr->TimeoutProps()->AllowCheckOAT, 7);
  EXPECT_EQ(tr->TimeoutProps()->ForceClosed, 99u);
  EXPECT_FALSE(tr->TimeoutProps()->DisableCheckOATFromError);
}

TEST(TransactionLink, AssignmentEventsIncomingTransactionAndFocus) {
  std::vector<std::string> log;
  TComponent form(nullptr);
  auto* session = new TIB_Session(&form);
  auto* a = new TIB_Transaction(&form);
  auto* b = new TIB_Transaction(&form);
  a->SetName("A");
  b->SetName("B");
  auto* link = new TIB_TransactionLink(&form);
  // Each entry reads event:current>incoming, with "-" for no transaction.
  link->OnProcessEvent = [&log](TIB_TransactionLink* l, uint8_t e) {
    auto name = [](TIB_Transaction* t) { return t == nullptr ? std::string("-") : t->Name(); };
    log.push_back(std::to_string(e) + ":" + name(l->IB_Transaction()) + ">" +
                  name(l->IncomingTransaction()));
  };
  link->SetIB_Transaction(a);
  link->SetIB_Transaction(a);
  link->SetIB_Transaction(b);
  // Event 0 comes before the switch, when the link still has the old transaction, and event 1
  // after it, when both sides show the new one. For the move from A to B that gives "0:A>B" and
  // then "1:B>B". Assigning A a second time adds no entry.
  EXPECT_EQ(log, (std::vector<std::string>{"0:->A", "1:A>A", "0:A>B", "1:B>B"}));
  // The switch also moves the link from the list of the old transaction to that of the new one.
  EXPECT_EQ(a->Get_TransactionLinkCount(), 0);
  EXPECT_EQ(b->Get_TransactionLinkCount(), 1);
  EXPECT_FALSE(link->GetStarted());

  // Without ReceiveFocus focus changes pass by.
  a->SetAnnounceFocus(true);
  EXPECT_EQ(session->FocusedTransaction(), a);
  EXPECT_EQ(link->IB_Transaction(), b);
  link->SetReceiveFocus(true);
  // Turning ReceiveFocus on takes over the session's focused transaction at once, without waiting
  // for the next focus change.
  EXPECT_EQ(link->IB_Transaction(), a);
  b->SetAnnounceFocus(true);
  EXPECT_EQ(link->IB_Transaction(), b);
  // With OnReceiveFocus the handler decides.
  std::vector<TIB_Transaction*> offered;
  link->OnReceiveFocus = [&offered](TIB_TransactionLink*, TIB_Transaction* t) {
    offered.push_back(t);
  };
  a->SetFocus();
  // The handler is offered a and does nothing with it, so the link stays on b: with a handler set
  // there is no automatic switch.
  EXPECT_EQ(link->IB_Transaction(), b);
  EXPECT_EQ(offered, std::vector<TIB_Transaction*>{a});

  // A transaction that goes leaves its links pointing to nothing.
  log.clear();
  delete b;
  EXPECT_EQ(link->IB_Transaction(), nullptr);
  // Event 0 still reads the name B, so the link is told while the transaction being deleted can be
  // used. By event 1 both sides are empty.
  EXPECT_EQ(log, (std::vector<std::string>{"0:B>-", "1:->-"}));
}

TEST(Database, DefaultTransactionFollowsTheNameAndCannotBeReplaced) {
  TComponent form(nullptr);
  auto* session = new TIB_Session(&form);
  auto* db = new TIB_Database(&form);
  TIB_Transaction* tr = db->DefaultTransaction();
  ASSERT_NE(tr, nullptr);
  EXPECT_NE(dynamic_cast<TIB_TransactionDefault*>(tr), nullptr);
  // The database creates this transaction, owns it and connects it to itself, so a caller must
  // neither delete it nor set up its connection.
  EXPECT_EQ(tr->Owner(), db);
  EXPECT_EQ(tr->GetIB_Connection(), db);
  EXPECT_TRUE(tr->GetAutoCommit());
  EXPECT_TRUE(tr->AnnounceFocus());
  EXPECT_EQ(session->FocusedTransaction(), tr);
  EXPECT_EQ(tr->Isolation(), tiCommitted);

  db->SetName("dbMain");
  // The name is "tr" followed by the database's name and is rebuilt at each rename, so dbMain
  // gives trdbMain.
  EXPECT_EQ(tr->Name(), "trdbMain");
  db->SetName("Hlavni");
  EXPECT_EQ(tr->Name(), "trHlavni");

  // Null is ignored without an error, whereas another transaction is refused with a message. In
  // both cases the built-in one stays in place.
  db->SetDefaultTransaction(nullptr);
  EXPECT_EQ(db->DefaultTransaction(), tr);
  TIB_Transaction other(nullptr);
  EXPECT_EQ(ErrorOf([&] { db->SetDefaultTransaction(&other); }),
            CZ("Nemohu nahradit interní transakci jako defaultní"));
  EXPECT_EQ(db->DefaultTransaction(), tr);

  // Forwarded properties and events.
  db->SetLockWait(true);
  EXPECT_TRUE(tr->LockWait());
  db->SetAutoCommit(false);
  EXPECT_FALSE(db->GetAutoCommit());
  bool fired = false;
  // The handler is set on the database but fires from the commit of its default transaction, where
  // the property is really kept.
  db->SetAfterCommit([&fired](TIB_Transaction*) { fired = true; });
  tr->StartTransaction();
  tr->Commit();
  EXPECT_TRUE(fired);

  struct Case {
    const char* id;
    TIB_Isolation isolation;
    bool rec_version;
  };
  // The cases run on one db, so their order matters. An unknown id changes nothing, and the last
  // case therefore expects the tiConcurrency left by tiRepeatableRead. Moved behind
  // tiReadCommitted, it would have to expect tiCommitted.
  for (const Case& c : {Case{"tiDirtyRead", tiCommitted, false},
                        Case{"tiReadCommitted", tiCommitted, true},
                        Case{"tiRepeatableRead", tiConcurrency, true},
                        Case{"tiSomethingElse", tiConcurrency, true}}) {
    SCOPED_TRACE(c.id);
    db->ReadTransIsolation(c.id);
    EXPECT_EQ(db->Isolation(), c.isolation);
    EXPECT_EQ(db->RecVersion(), c.rec_version);
  }

  TIB_TransactionInternal internal(nullptr);
  EXPECT_TRUE(internal.ReadOnly());
  EXPECT_TRUE(internal.GetAutoCommit());
  // The schema cache's transaction leaves the session's focus where it is.
  EXPECT_FALSE(internal.AnnounceFocus());
  EXPECT_EQ(session->FocusedTransaction(), tr);
}

// A database description written by an older version carries "TransIsolation": read from
// the stream it sets the default transaction's isolation; a description written now does
// not carry it.
TEST(Database, StreamedTransIsolationOfOlderDescriptionsIsRead) {
  struct Case {
    const char* id;
    TIB_Isolation isolation;
    bool rec_version;
  };
  // Each case gets a new database, unlike the loop in the test above. The unknown id therefore
  // leaves the initial values, tiCommitted with record version.
  for (const Case& c : {Case{"tiDirtyRead", tiCommitted, false}, Case{"tiReadCommitted", tiCommitted, true},
                        Case{"tiRepeatableRead", tiConcurrency, true}, Case{"tiSomethingElse", tiCommitted, true}}) {
    SCOPED_TRACE(c.id);
    TMemoryStream m;
    {
      // The inner block ends the writer's life before the stream is read back.
      TWriter w(m);
      // The description is put together by hand because the current writer no longer produces this
      // property. After the signature come the class name, the component name and one property
      // with its value. The first list end closes the properties and the second the child
      // components.
      w.WriteSignature();
      w.WriteStr("TIB_Database");
      w.WriteStr("dbOld");
      w.WriteStr("TransIsolation");
      w.WriteIdent(c.id);
      w.WriteListEnd();
      w.WriteListEnd();
    }
    // Writing leaves the position at the end of the stream, so it has to go back to the start
    // before reading.
    m.SetPosition(0);
    TComponent form(nullptr);
    auto* db = new TIB_Database(&form);
    ASSERT_NO_THROW(ReadComponentFromStream(m, db));
    EXPECT_EQ(db->Name(), "dbOld");
    EXPECT_EQ(db->Isolation(), c.isolation);
    EXPECT_EQ(db->RecVersion(), c.rec_version);

    TMemoryStream out;
    WriteComponentToStream(out, db);
    // The length is passed explicitly because the binary stream may hold zero bytes, at which a
    // plain C string would stop.
    const std::string bytes(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
    EXPECT_EQ(bytes.find("TransIsolation"), std::string::npos);
    // Finding the name proves that a description was written, so the missing TransIsolation above
    // cannot come from empty output.
    EXPECT_NE(bytes.find("dbOld"), std::string::npos);
  }
}

}  // namespace ib_components_transaction_test
}  // namespace pelvar::test
