/*
 * Tests how a placement component attached to a form saves and restores the form's position,
 * window state and active control. Showing a form makes the component read its store and then run
 * the restore event; closing or destroying it writes the store and runs the save event. Tests
 * therefore put values in the store before Show and read them back after Close or destruction. The
 * expected numbers assume a screen of 1024x768 and 96 pixels per inch, and most tests share one
 * registry key and section, so each form leaves values that the next one reads.
 */
#include "wizard/FormPlacement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/registry.h"
#include "wizard/MldrSettings.h"
#include "wizard/Qor_System.h"
#include "wizard_env.h"

namespace pelvar {
namespace {

using test::ReadFile;
using test::WriteFile;

// The wizard's main form as far as placement goes: a fixed single border, centred by
// the framework, with a form manager in the registry under the wizard's key whose
// events load and store the last values.
class TTestWizardForm : public TFormModel {
 public:
  // The store name, the section and both events are set before Loaded(), the last step. The log
  // may be null; if given it must outlive the form, because the destructor still writes
  // "FormDestroy" to it.
  explicit TTestWizardForm(std::vector<std::string>* log = nullptr) : log_(log) {
    SetBorderStyle(bsSingle);
    SetPosition(poScreenCenter);
    SetBounds(0, 0, 560, 420);
    OnShow = [this](TObject*) { Log("FormShow"); };
    OnDestroy = [this](TObject*) { Log("FormDestroy"); };
    manager = new TQorFormManager(this);
    manager->SetIniFileName("Software\\Brontek\\Pelvar");
    manager->SetIniSection("Wizard");
    // The store object exists only while a restore or save is running, so the last values are read
    // and written inside these two events.
    manager->OnRestorePlacement = [this](TObject*) {
      last = ReadLastValues(manager->IniFileObject());
      Log("restore");
    };
    manager->OnSavePlacement = [this](TObject*) {
      // Only the last values depend on the modal result; the placement itself is saved on a cancel
      // too.
      if (ModalResult() == mrOk) WriteLastValues(manager->IniFileObject(), last);
      Log("save");
    };
    manager->Loaded();
  }
  // The destroy steps run here, while `last` and `log_` still exist. Left to the base destructor,
  // they would come after these members are gone, and the handlers use them through `this`.
  ~TTestWizardForm() override { BeforeDestruction(); }

  void Log(const std::string& s) {
    if (log_) log_->push_back(s);
  }

  // Created with the form as its owner. A test that deletes it early must put a new one here
  // before using the pointer again.
  TQorFormManager* manager;
  TMldrLastValues last;

 private:
  std::vector<std::string>* log_;
};

class FormPlacementTest : public test::WizardEnv {
 protected:
  // Gives "(none)" when the value is absent, which lets a test tell that nothing was written.
  static AnsiString Stored(const AnsiString& ident) {
    return test::WizardRegText(ident);
  }
  // Writes to the same key and section as TTestWizardForm. Call it before Show, which is when the
  // form reads the store.
  static void Store(const AnsiString& ident, const AnsiString& value) {
    TRegIniFile reg("Software\\Brontek\\Pelvar");
    reg.WriteString("Wizard", ident, value);
  }
};

TEST_F(FormPlacementTest, PlacementRoundTripsThroughTheRegistry) {
  std::vector<std::string> log;
  {
    TTestWizardForm form(&log);
    form.Show();
    // Nothing stored: centred on the screen.
    EXPECT_EQ(form.Left(), (1024 - 560) / 2);
    EXPECT_EQ(form.Top(), (768 - 420) / 2);
    form.SetBounds(100, 50, 560, 420);
    EXPECT_TRUE(form.Close());
  }
  // The restore comes before the form's own show handler, and "save" appears once: destruction
  // after a completed close does not save again.
  EXPECT_EQ(log, (std::vector<std::string>{"restore", "FormShow", "save", "FormDestroy"}));
  // The text is left, top, right, bottom, not a size: 100 + 560 = 660 and 50 + 420 = 470.
  EXPECT_EQ(Stored("NormPos"), "100,50,660,470");
  EXPECT_EQ(Stored("NormPos(1024x768)"), "100,50,660,470");
  EXPECT_EQ(Stored("MinMaxPos"), "-1,-1,-1,-1");
  EXPECT_EQ(Stored("PixelsPerInch"), "96");
  EXPECT_EQ(Stored("ShowCmd"), "1");
  EXPECT_EQ(Stored("Flags"), "0");
  EXPECT_EQ(Stored("Visible"), "1");  // saved while the close is asked
  // The active control is stored only if fpActiveControl is among the options, and it is not by
  // default.
  EXPECT_EQ(Stored("ActiveControl"), "(none)");

  TTestWizardForm again;
  again.Show();
  EXPECT_EQ(again.BoundsRect(), (TRect{100, 50, 660, 470}));
  // The position mode has to leave poScreenCenter, or centring would override the restored corner.
  EXPECT_EQ(again.Position(), poDesigned);

  // A form with a fixed border keeps its size and only moves.
  again.SetBounds(0, 0, 560, 420);
  // This rectangle is 1000 by 900, but only its corner counts: the right edge becomes 30 + 560 =
  // 590 and the bottom 40 + 420 = 460. Showing the form a second time restores again.
  Store("NormPos(1024x768)", "30,40,1030,940");
  again.Show();
  EXPECT_EQ(again.BoundsRect(), (TRect{30, 40, 590, 460}));
}

TEST_F(FormPlacementTest, AWindowPlacedOffScreenComesBackOnIt) {
  struct Case {
    const char* norm_pos;
    int left, top;
  };
  // Each coordinate is judged by itself: below 0, or at least the screen's width or height, it
  // becomes 0, and the other one is kept. So 1500,100 gives 0,100, while 1023,767 is still on the
  // screen and stays.
  const Case cases[] = {
      {"-300,5000,260,5420", 0, 0},
      {"1500,100,2060,520", 0, 100},
      {"1024,768,1584,1188", 0, 0},
      {"1023,767,1583,1187", 1023, 767},
      {"20,-1,580,419", 20, 0},
      {"not,a,rect", (1024 - 560) / 2, (768 - 420) / 2},  // unreadable: centred
  };
  for (const Case& c : cases) {
    // Stored anew in each round, because the form of the round before saved its own place when
    // destroyed. That also leaves a readable plain "NormPos" for the last case, which is centred
    // all the same: an unreadable value does not fall back to the plain one.
    Store("NormPos(1024x768)", c.norm_pos);
    TTestWizardForm form;
    form.Show();
    EXPECT_EQ(form.Left(), c.left) << c.norm_pos;
    EXPECT_EQ(form.Top(), c.top) << c.norm_pos;
  }
}

TEST_F(FormPlacementTest, TheScreenSizedValueWinsAndAnotherScreenUsesThePlainOne) {
  Store("NormPos(1024x768)", "10,10,570,430");
  Store("NormPos", "20,20,580,440");
  {
    TTestWizardForm form;
    form.Show();
    EXPECT_EQ(form.Left(), 10);
  }  // saved again when destroyed, under both names
  // The first form has just overwritten the plain value with 10,10, so it is set again to differ.
  Store("NormPos", "20,20,580,440");
  // With this size the form looks for a name ending in (1920x1080), finds none and takes the plain
  // "NormPos".
  FormScreen().Width = 1920;
  FormScreen().Height = 1080;
  TTestWizardForm form;
  form.Show();
  EXPECT_EQ(form.Left(), 20);
}

TEST_F(FormPlacementTest, APlacementSavedAtAnotherDpiIsNotApplied) {
  Store("NormPos(1024x768)", "10,10,570,430");
  Store("PixelsPerInch", "120");
  TTestWizardForm form;
  // Reading an empty store ticks every box, so a box cleared here and ticked after Show proves
  // that the read took place.
  form.last.CB_Karty = false;
  form.Show();
  EXPECT_EQ(form.Left(), (1024 - 560) / 2);
  // The last values are read all the same.
  EXPECT_TRUE(form.last.CB_Karty);
}

TEST_F(FormPlacementTest, ShowCmdGivesTheWindowState) {
  struct Case {
    const char* show_cmd;
    TWindowState state;
  };
  // 1, 5 and 9 give a normal window and 2, 6 and 7 a minimised one; 3 maximises, and 0 and 4
  // change nothing.
  const Case cases[] = {{"1", wsNormal},    {"5", wsNormal},    {"9", wsNormal},
                        {"2", wsMinimized}, {"6", wsMinimized}, {"7", wsMinimized},
                        {"3", wsMaximized}, {"0", wsMaximized}, {"4", wsMaximized}};
  for (const Case& c : cases) {
    Store("ShowCmd", c.show_cmd);
    TTestWizardForm form;
    form.SetWindowState(wsMaximized);  // what 0 and 4 leave alone
    form.Show();
    EXPECT_EQ(form.WindowState(), c.state) << c.show_cmd;
  }
  // The opposite direction: a maximised window is written as 3.
  TTestWizardForm form;
  form.SetWindowState(wsMaximized);
  form.Close();
  EXPECT_EQ(Stored("ShowCmd"), "3");
}

TEST_F(FormPlacementTest, LastValuesAreStoredOnlyWhenTheWizardClosesWithOk) {
  TMldrLastValues first;
  first.Path = "A|/media/a.zip";
  first.CB_Ciselniky = false;
  {
    TTestWizardForm form;
    form.Show();
    EXPECT_EQ(form.last, TMldrLastValues{});  // nothing stored: every box ticked
    form.last = first;
    form.SetModalResult(mrOk);
    form.Close();
  }
  {
    // Storno: the placement is saved, the last values are not.
    TTestWizardForm form;
    form.Show();
    // The values saved with OK come back here, so the changes below start from a known state that
    // the cancel must preserve.
    EXPECT_EQ(form.last, first);
    form.last.Path = "B|/media/b.zip";
    form.last.CB_Ciselniky = true;
    form.SetBounds(7, 8, 560, 420);
    form.SetModalResult(mrCancel);
    form.Close();
  }
  EXPECT_EQ(Stored("NormPos"), "7,8,567,428");
  TTestWizardForm form;
  form.Show();
  // The position moved with the cancelled form, but the path and the box are still those of the OK
  // run.
  EXPECT_EQ(form.last, first);
}

TEST_F(FormPlacementTest, DestroyWithoutCloseSavesOnceAndAVetoedCloseSavesNothing) {
  {
    TTestWizardForm form;
    form.Show();
    form.SetBounds(1, 2, 560, 420);
    form.SetModalResult(mrOk);
    // Set after Show, since the restore would overwrite it.
    form.last.Path = "X|/x.zip";
  }  // destroyed while shown
  EXPECT_EQ(Stored("NormPos"), "1,2,561,422");
  // A save made during destruction finds the form no longer visible, unlike a save made while
  // closing, which stores 1.
  EXPECT_EQ(Stored("Visible"), "0");
  {
    TTestWizardForm form;
    form.Show();
    EXPECT_EQ(form.last.Path, "X|/x.zip");
  }

  ::unlink(RegistryFile().c_str());
  std::vector<std::string> log;
  TTestWizardForm form(&log);
  // With the manager gone neither "restore" nor "save" can be logged, so only the form's own
  // handler remains.
  delete form.manager;  // unhooks and gives the form its own events back
  form.Show();
  EXPECT_EQ(log, (std::vector<std::string>{"FormShow"}));
  // The form's own close query runs first and may keep the form open.
  bool allow = false;
  // Set while the form has no manager, so the one attached next finds it as the form's own
  // handler.
  form.OnCloseQuery = [&](TObject*, bool& can_close) { can_close = allow; };
  form.manager = new TQorFormManager(&form);
  form.manager->SetIniFileName("Software\\Brontek\\Pelvar");
  form.manager->SetIniSection("Wizard");
  form.manager->Loaded();
  EXPECT_FALSE(form.Close());
  // The registry file was deleted above, so a refused close that saved anything would show up
  // here.
  EXPECT_EQ(Stored("NormPos"), "(none)");
  allow = true;
  EXPECT_TRUE(form.Close());
  EXPECT_NE(Stored("NormPos"), "(none)");
}

TEST_F(FormPlacementTest, AFailureGoesToTheApplicationHandlerAndTheShowGoesOn) {
  WriteFile(RegistryFile(), "this is no registry store\n");
  std::vector<std::string> errors;
  Application()->SetOnException(
      [&](TObject*, const Exception& e) { errors.push_back(e.Message()); });
  std::vector<std::string> log;
  {
    TTestWizardForm form(&log);
    form.Show();
    EXPECT_TRUE(form.Close());
  }
  // Reset only after the form is destroyed, since that save fails and is reported too, and before
  // `errors` goes out of scope, since the handler holds a reference to it.
  Application()->SetOnException(nullptr);
  // Restore, save at close and save at destroy (nothing saved yet) failed and were
  // reported; the form's own handlers still ran.
  EXPECT_EQ(errors.size(), 3u);
  // "restore" and "save" are missing because the placement events do not run when the store cannot
  // be read.
  EXPECT_EQ(log, (std::vector<std::string>{"FormShow", "FormDestroy"}));
  // The damaged store is left as it was.
  EXPECT_EQ(ReadFile(RegistryFile()), "this is no registry store\n");
}

TEST_F(FormPlacementTest, AnIniFileStoreAndTheClassCheck) {
  // A class of its own, because its name becomes the section when none is set.
  class TIniForm : public TFormModel {};
  const std::string ini_name = dir_.File("placement.ini");
  TIniForm form;
  form.SetBounds(5, 6, 300, 200);
  auto* placement = new TFormPlacement(&form);
  EXPECT_EQ(placement->Options(), (TPlacementOptions{fpState, fpPosition}));
  placement->SetOptions(TPlacementOptions{fpState, fpPosition, fpActiveControl});
  placement->SetIniFileName(ini_name);
  EXPECT_EQ(placement->IniSection(), "TIniForm");
  bool checked = false;
  // During a save to an ini file only IniFile is set and RegIniFile stays null; IniFileObject
  // serves either kind, so the handler can write its own values through it.
  placement->OnSavePlacement = [&](TObject*) {
    EXPECT_NE(placement->IniFile(), nullptr);
    EXPECT_EQ(placement->RegIniFile(), nullptr);
    IniWriteString(placement->IniFileObject(), "Extra", "Key", "value");
    checked = true;
  };
  placement->Loaded();
  form.Show();
  form.SetActiveControl("Btn_OK");
  placement->SaveFormPlacement();
  EXPECT_TRUE(checked);
  EXPECT_EQ(placement->IniFileObject(), nullptr);  // closed after the operation
  const std::string text = ReadFile(ini_name);
  EXPECT_NE(text.find("[TIniForm]"), std::string::npos) << text;
  // The right and bottom edges again: 5 + 300 = 305 and 6 + 200 = 206.
  EXPECT_NE(text.find("NormPos=5,6,305,206"), std::string::npos) << text;
  EXPECT_NE(text.find("NormPos(1024x768)=5,6,305,206"), std::string::npos) << text;
  EXPECT_NE(text.find("ActiveControl=Btn_OK"), std::string::npos) << text;
  EXPECT_NE(text.find("Visible=1"), std::string::npos) << text;

  // The ini helpers accept only the store classes they know; another object, or null as below,
  // raises EInvalidOperation.
  TStringList not_a_store;
  try {
    IniReadString(&not_a_store, "S", "I", "");
    ADD_FAILURE() << "no error";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.Message(), "Invalid ini-file class!");
  }
  EXPECT_THROW(IniWriteInteger(nullptr, "S", "I", 1), EInvalidOperation);
}

TEST_F(FormPlacementTest, MessageHooksFixTheTrackSizeAndMakeBordersInert) {
  TFormModel form;
  form.SetBorderStyle(bsSizeable);
  form.SetBounds(100, 100, 400, 300);
  auto* manager = new TQorFormManager(&form);
  manager->Loaded();

  // The window covers 100,100 to 500,400, so x = 101 lies on the left border, y = 109 in the
  // caption and y = 250 in the client area.
  const LPARAM left_border = PointToLParam(101, 200);
  const LPARAM caption = PointToLParam(200, 105 + 4);
  const LPARAM client = PointToLParam(200, 250);
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, left_border), HTLEFT);
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, caption), HTCAPTION);
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, client), HTCLIENT);
  EXPECT_EQ(form.GetMinMaxInfo().ptMaxTrackSize, (TPoint{1024, 768}));

  // Fields not set here leave the form's own limit in place: the minimum height stays 27 and the
  // maximum width 1024.
  TWinMinMaxInfo limits;
  limits.MinTrackWidth = 200;
  limits.MaxTrackHeight = 500;
  manager->SetMinMaxInfo(limits);
  TMinMaxInfo info = form.GetMinMaxInfo();
  EXPECT_EQ(info.ptMinTrackSize, (TPoint{200, 27}));
  EXPECT_EQ(info.ptMaxTrackSize, (TPoint{1024, 500}));

  // Fixing the size makes both limits equal to the current 400 by 300, ahead of the limits set
  // above. The borders go dead, but the caption still answers, so the window can be moved.
  manager->SetPreventResize(true);
  info = form.GetMinMaxInfo();
  EXPECT_EQ(info.ptMinTrackSize, (TPoint{400, 300}));
  EXPECT_EQ(info.ptMaxTrackSize, (TPoint{400, 300}));
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, left_border), HTNOWHERE);
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, caption), HTCAPTION);
  manager->SetPreventResize(false);

  manager->SetPreventMove(pmIfMaximized);
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, left_border), HTLEFT);
  // The state is looked at on each hit test, so the same setting gives another answer once the
  // window is maximised.
  form.SetWindowState(wsMaximized);
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, left_border), HTNOWHERE);
  form.SetWindowState(wsNormal);
  manager->SetPreventMove(pmYes);
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, left_border), HTNOWHERE);
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, client), HTCLIENT);

  // Gone with the manager: the form answers by itself again.
  delete manager;
  EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, left_border), HTLEFT);
  // The minimum width falls back from 200 to the form's own 112.
  EXPECT_EQ(form.GetMinMaxInfo().ptMinTrackSize, (TPoint{112, 27}));
}

TEST_F(FormPlacementTest, DefaultPositionComesBeforeTheStoredOne) {
  TFormModel form;
  form.SetBorderStyle(bsSizeable);
  form.SetBounds(300, 300, 400, 300);
  auto* manager = new TQorFormManager(&form);
  manager->SetIniFileName("Software\\Test");
  manager->Loaded();
  form.Show();
  EXPECT_EQ(form.Left(), (1024 - 400) / 2);  // nothing stored: centred
  manager->SetDefaultPosition(dpTopLeft);
  form.Show();
  EXPECT_EQ(form.BoundsRect(), (TRect{0, 0, 400, 300}));
  manager->SetDefaultPosition(dpDesigned);
  // The show before moved the form to 0,0, so it is put back to see that dpDesigned leaves it
  // there.
  form.SetBounds(300, 300, 400, 300);
  form.Show();
  EXPECT_EQ(form.Left(), 300);
  // The section defaults to the form's class name.
  EXPECT_EQ(manager->IniSection(), "TFormModel");
  // The first save in this test; until now the store was empty and the default position alone
  // decided.
  form.Close();
  TRegIniFile reg("Software\\Test");
  EXPECT_EQ(reg.ReadString("TFormModel", "NormPos", ""), "300,300,700,600");
}

// Another screen resolution makes the stored position meaningless, not the window state
// or the active control: a window closed maximised comes back maximised.
TEST_F(FormPlacementTest, AtAnotherDpiOnlyThePositionIsLeftOut) {
  const struct {
    const char* pixels;
    bool position_applied;
  } cases[] = {{"96", true}, {"120", false}};
  for (const auto& c : cases) {
    // All four values are written in each round, since the form of the first round saves over them
    // when destroyed.
    Store("NormPos", "10,10,570,430");
    Store("PixelsPerInch", c.pixels);
    Store("ShowCmd", "3");
    Store("ActiveControl", "Child");
    TTestWizardForm form;
    form.manager->SetOptions(TPlacementOptions{fpState, fpPosition, fpActiveControl});
    // The child is owned by the form and named before Show, when the stored name is applied.
    auto* child = new TComponent(&form);
    child->SetName("Child");
    form.Show();
    EXPECT_EQ(form.Left(), c.position_applied ? 10 : (1024 - 560) / 2) << c.pixels;
    EXPECT_EQ(form.WindowState(), wsMaximized) << c.pixels;
    EXPECT_EQ(form.ActiveControl(), "Child") << c.pixels;
  }
}

}  // namespace
}  // namespace pelvar
