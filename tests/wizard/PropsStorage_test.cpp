// The property storage of the form-placement family: every value format written into a
// real INI file (read back by the file's own reader and checked as the file's text) and
// into the registry store, read back into the properties; a form storage that keeps the
// listed properties of its components across a close and a show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/filer.h"
#include "platform/inifiles.h"
#include "platform/registry.h"
#include "support/process.h"
#include "wizard/FormPlacement.h"
#include "wizard/wizard_env.h"

namespace pelvar {
namespace {

// A component that publishes one property of each kind the framework streams.
class TTestItem : public TCollectionItem {
 public:
  explicit TTestItem(TCollection* c) : TCollectionItem(c) {}
  // The names given here become parts of the stored keys: the second item's Width is kept as
  // "Item1.Width".
  void DefinePublished(TPublishedProperties& p) override {
    p.String("Caption", Caption);
    p.Integer("Width", Width, 0);
  }
  AnsiString Caption;
  int32_t Width = 0;
};

// The names listed for "Align" in DefinePublished follow this order, since a value is matched to
// its name by position: alClient is 3 and takes the fourth name.
enum TTestAlign { alNone, alTop, alBottom, alClient };

class TTestPanel : public TComponent {
 public:
  // The collection is told its item class here, so Columns.Add() makes TTestItem objects; the
  // static_casts in the tests rely on that.
  explicit TTestPanel(TComponent* owner) : TComponent(owner), Columns(TCollection::ItemClass<TTestItem>()) {}
  void DefinePublished(TPublishedProperties& p) override {
    p.Integer("Height", Height, 0);
    p.Boolean("Visible", Visible, true);
    p.Enum("Align", Align, alNone, {"alNone", "alTop", "alBottom", "alClient"});
    // Bit i of Anchors stands for the i-th name: 0b1011 has bits 0, 1 and 3 set and is stored as
    // [akLeft,akTop,akBottom].
    p.Set("Anchors", Anchors, uint8_t{0}, {"akLeft", "akTop", "akRight", "akBottom"});
    p.String("Hint", Hint);
    p.Float("Ratio", Ratio, 0);
    p.Object("Lines", &Lines);
    p.Collection("Columns", &Columns);
  }
  int32_t Height = 0;
  bool Visible = true;
  TTestAlign Align = alNone;
  uint8_t Anchors = 0;
  AnsiString Hint;
  double Ratio = 0;
  TStringList Lines;
  TCollection Columns;
};

// Values of the kinds the framework does not stream (characters, variants, component
// references and handlers), kept by the test.
struct TExtra {
  char Accel = 0;
  Variant Tag;
  TComponent* Buddy = nullptr;
  // The component that has the handler and the handler's name; a null component means that no
  // handler is set.
  std::pair<TComponent*, AnsiString> OnClick{nullptr, AnsiString()};
};

// Describes the four values by hand. The accessors hold a reference to e, so e must outlive the
// returned vector, and a change made to e later is seen through descriptors built earlier. The
// tests pick entries by index (2 is Buddy, 3 is OnClick), so the order matters.
std::vector<TStoredProp> ExtraProps(TExtra& e) {
  std::vector<TStoredProp> v(4);
  v[0].Name = "Accel";
  v[0].Kind = TStoredPropKind::Char;
  // Going through unsigned char keeps a character above 127 positive (128 to 255) where char is
  // signed.
  v[0].GetOrd = [&e] { return static_cast<unsigned char>(e.Accel); };
  v[0].SetOrd = [&e](int64_t c) { e.Accel = static_cast<char>(c); };
  v[1].Name = "Tag";
  v[1].Kind = TStoredPropKind::Variant;
  v[1].GetVariant = [&e] { return e.Tag; };
  v[1].SetVariant = [&e](const Variant& x) { e.Tag = x; };
  v[2].Name = "Buddy";
  v[2].Kind = TStoredPropKind::Component;
  v[2].GetComponent = [&e] { return e.Buddy; };
  v[2].SetComponent = [&e](TComponent* c) { e.Buddy = c; };
  v[3].Name = "OnClick";
  v[3].Kind = TStoredPropKind::Method;
  v[3].GetMethod = [&e] { return e.OnClick; };
  v[3].SetMethod = [&e](TComponent* c, const AnsiString& m) { e.OnClick = {c, m}; };
  return v;
}

class PropsStorageTest : public test::WizardEnv {
 protected:
  // References are stored as names, so every component that a reference leads to needs one.
  // Button2 belongs to a sibling of the form, not to the form itself, which gives the tests a
  // reference that must carry its owner's name.
  PropsStorageTest() {
    form_.SetName("Form1");
    panel_ = new TTestPanel(&form_);
    panel_->SetName("Panel1");
    other_.SetName("Other");
    button_ = new TComponent(&other_);
    button_->SetName("Button2");
  }
  std::string IniPath() const { return dir_.File("props.ini"); }

  // Declared before form_ and other_, which take its address as their owner; it is therefore built
  // first and destroyed last.
  TComponent app_{nullptr};
  TComponent form_{&app_};
  TComponent other_{&app_};
  TTestPanel* panel_;
  TComponent* button_;
};

TEST_F(PropsStorageTest, EveryKindHasItsTextInTheIniFileAndReadsBack) {
  panel_->Height = -42;
  panel_->Visible = false;
  panel_->Align = alClient;
  panel_->Anchors = 0b1011;  // akLeft, akTop, akBottom
  // The text itself begins and ends with an apostrophe. In the file it is expected between added
  // double quotes, and these must be gone again when it is read back.
  panel_->Hint = CZ("'v uvozovkách'");
  panel_->Ratio = 2.5;
  TExtra extra;
  extra.Accel = 'x';
  extra.Tag = Variant(12);
  extra.Buddy = button_;
  extra.OnClick = {&form_, "ButtonClick"};
  {
    // The block ends the storage and the INI object before the file is read as plain text below.
    TIniFile ini(IniPath());
    TPropsStorage storage(panel_, "Panel1.", &ini, "Wizard", &form_);
    storage.StoreProperties();
    std::vector<TStoredProp> props = ExtraProps(extra);
    // StoreProperties covers what the panel publishes; the hand-made descriptors are unknown to it
    // and are stored one by one.
    for (const TStoredProp& p : props) storage.StoreProperty(p);
  }
  const std::string text = test::ReadFile(IniPath());
  // The expected lines are UTF-8 here while the file is in the ANSI code page, hence the
  // conversion before the search. Each line is looked for anywhere in the text, so the order of
  // the keys does not matter.
  for (const char* line : {"Panel1.Height=-42", "Panel1.Visible=False", "Panel1.Align=alClient",
                           "Panel1.Anchors=[akLeft,akTop,akBottom]", "Panel1.Hint=\"'v uvozovkách'\"",
                           "Panel1.Ratio=2.5", "Panel1.Accel=x", "Panel1.Tag=12", "Panel1.Buddy=Other.Button2",
                           "Panel1.OnClick=Form1.ButtonClick"})
    EXPECT_NE(text.find(Utf8ToAnsi(line)), std::string::npos) << line << "\n" << text;

  // A new panel starts with values that all differ from the stored ones (Height 0, Visible true,
  // Align alNone and so on), so each check below proves a load. It has no name: the prefix
  // "Panel1." alone leads to the keys.
  TTestPanel fresh(&form_);
  TExtra back;
  {
    TIniFile ini(IniPath());
    TPropsStorage storage(&fresh, "Panel1.", &ini, "Wizard", &form_);
    storage.LoadProperties();
    for (const TStoredProp& p : ExtraProps(back)) storage.LoadProperty(p);
  }
  EXPECT_EQ(fresh.Height, -42);
  EXPECT_FALSE(fresh.Visible);
  EXPECT_EQ(fresh.Align, alClient);
  EXPECT_EQ(fresh.Anchors, 0b1011);
  EXPECT_EQ(fresh.Hint, panel_->Hint);
  EXPECT_EQ(fresh.Ratio, 2.5);
  EXPECT_EQ(back.Accel, 'x');
  // Compared as text: the variant went in as the number 12, and the test does not ask that it come
  // back as a number.
  EXPECT_EQ(back.Tag.AsString(), "12");
  EXPECT_EQ(back.Buddy, button_);
  EXPECT_EQ(back.OnClick, (std::pair<TComponent*, AnsiString>{&form_, "ButtonClick"}));
}

TEST_F(PropsStorageTest, ReferencesAndHandlersOfTheFormByNameAndNoneAsNull) {
  TExtra extra;
  extra.Accel = 'q';
  extra.Buddy = panel_;  // owned by the form: its name alone
  TIniFile ini(IniPath());
  TPropsStorage storage(panel_, "", &ini, "S", &form_);
  const std::vector<TStoredProp> props = ExtraProps(extra);
  EXPECT_EQ(storage.StoreValue(props[2]), "Panel1");
  // An unset handler is written as "(null)", while an unset component reference is written as an
  // empty text.
  EXPECT_EQ(storage.StoreValue(props[3]), "(null)");
  extra.Buddy = nullptr;
  // The descriptor was built while Buddy was still the panel; it reads the current value through
  // its reference.
  EXPECT_EQ(storage.StoreValue(props[2]), "");
  // Read back: a name of the form, the form itself, none.
  EXPECT_TRUE(storage.LoadValue(props[2], "Panel1"));
  // Buddy was null just before, so the panel can only have come from looking up the name.
  EXPECT_EQ(extra.Buddy, panel_);
  EXPECT_TRUE(storage.LoadValue(props[3], "Form1.FormShow"));
  EXPECT_EQ(extra.OnClick, (std::pair<TComponent*, AnsiString>{&form_, "FormShow"}));
  EXPECT_TRUE(storage.LoadValue(props[3], "(null)"));
  EXPECT_EQ(extra.OnClick.first, nullptr);
  // An empty text is a valid value that clears the reference, so the result is true and not a
  // refusal.
  EXPECT_TRUE(storage.LoadValue(props[2], ""));
  EXPECT_EQ(extra.Buddy, nullptr);
}

// A stored text the property cannot take leaves it as it is; so does a missing value.
TEST_F(PropsStorageTest, ATextThatIsNoValueOfThePropertyLeavesItAlone) {
  // The starting values differ from the defaults, so a property reset to its default would be
  // noticed as well as one wrongly loaded.
  panel_->Height = 7;
  panel_->Align = alTop;
  panel_->Anchors = 1;
  panel_->Ratio = 1.25;
  {
    TIniFile ini(IniPath());
    ini.WriteString("S", "Height", "sedm");
    // alLeft is not among the names that the panel lists for Align.
    ini.WriteString("S", "Align", "alLeft");
    ini.WriteString("S", "Anchors", "[akLeft,akNowhere]");
    // The decimal separator in the store is a point, so a number with a comma is not accepted.
    ini.WriteString("S", "Ratio", "1,5");
    TPropsStorage storage(panel_, "", &ini, "S", &form_);
    storage.LoadProperties();
    TStringList unknown;
    unknown.Add("Width");
    // A name in the caller's list is treated more strictly than a bad stored text: Width belongs
    // to TTestItem and the panel does not publish it, so the load throws.
    EXPECT_THROW(storage.LoadProperties(&unknown), EPropertyError);
  }
  EXPECT_EQ(panel_->Height, 7);
  EXPECT_EQ(panel_->Align, alTop);
  EXPECT_EQ(panel_->Anchors, 1);
  EXPECT_EQ(panel_->Ratio, 1.25);
  EXPECT_TRUE(panel_->Visible);  // not stored at all
  // Names and numbers are read whatever their case and blanks; a set may be empty.
  TIniFile ini(IniPath());
  // These overwrite the bad texts from above; Height still holds "sedm", which must not keep the
  // other properties from loading.
  ini.WriteString("S", "Align", " ALBOTTOM ");
  ini.WriteString("S", "Anchors", "[]");
  ini.WriteString("S", "Ratio", "-0.125");
  TPropsStorage(panel_, "", &ini, "S", &form_).LoadProperties();
  EXPECT_EQ(panel_->Align, alBottom);
  EXPECT_EQ(panel_->Anchors, 0);
  EXPECT_EQ(panel_->Ratio, -0.125);
}

TEST_F(PropsStorageTest, ListsAndCollectionsHaveSectionsOfTheirOwnInEitherStore) {
  for (const bool registry : {false, true}) {
    SCOPED_TRACE(registry ? "registry" : "ini");
    // The panel lives through both rounds, so what the first one left in it is cleared before the
    // second.
    panel_->Lines.Clear();
    panel_->Lines.Add(CZ("první"));
    panel_->Lines.Add(CZ("'druhá'"));
    panel_->Columns.Clear();
    for (int i = 0; i < 2; ++i) {
      auto* item = static_cast<TTestItem*>(panel_->Columns.Add());
      item->Caption = "Sloupec " + IntToStr(i);
      item->Width = 50 + i;
    }
    // The storage takes its store as a plain TObject and works out the class itself, so one
    // pointer serves both kinds.
    std::unique_ptr<TObject> store;
    if (registry) {
      store = std::make_unique<TRegIniFile>("Software\\Brontek\\Test");
    } else {
      store = std::make_unique<TIniFile>(IniPath());
    }
    // The section of a list is the storage's section, a point, the prefix and the property name:
    // "Form1" and "Panel1_" give "Form1.Panel1_Lines". It holds Count and one key per item, from
    // Item0 on.
    TPropsStorage(panel_, "Panel1_", store.get(), "Form1", &form_).StoreProperties();
    EXPECT_EQ(IniReadString(store.get(), "Form1.Panel1_Lines", "Count", ""), "2");
    EXPECT_EQ(IniReadString(store.get(), "Form1.Panel1_Lines", "Item0", ""), Utf8ToAnsi("první"));
    EXPECT_EQ(IniReadString(store.get(), "Form1.Panel1_Lines", "Item1", ""), Utf8ToAnsi("'druhá'"));
    EXPECT_EQ(IniReadString(store.get(), "Form1.Panel1_Columns", "Count", ""), "2");
    EXPECT_EQ(IniReadString(store.get(), "Form1.Panel1_Columns", "Item1.Caption", ""), "Sloupec 1");
    EXPECT_EQ(IniReadString(store.get(), "Form1.Panel1_Columns", "Item1.Width", ""), "51");

    // A shorter list stored later leaves no items of the longer one behind.
    panel_->Lines.Delete(1);
    TPropsStorage(panel_, "Panel1_", store.get(), "Form1", &form_).StoreProperties();
    // The default "(none)" comes back only if the key is gone; a right Count alone would not show
    // a leftover item.
    EXPECT_EQ(IniReadString(store.get(), "Form1.Panel1_Lines", "Item1", "(none)"), "(none)");

    TTestPanel fresh(&form_);
    // Loading must replace what the list holds: if it appended, the count below would be 2.
    fresh.Lines.Add(CZ("stará"));
    TPropsStorage(&fresh, "Panel1_", store.get(), "Form1", &form_).LoadProperties();
    ASSERT_EQ(fresh.Lines.Count(), 1);
    EXPECT_EQ(fresh.Lines.Strings(0), Utf8ToAnsi("první"));
    ASSERT_EQ(fresh.Columns.Count(), 2);
    EXPECT_EQ(static_cast<TTestItem*>(fresh.Columns.Items(1))->Caption, "Sloupec 1");
    EXPECT_EQ(static_cast<TTestItem*>(fresh.Columns.Items(0))->Width, 50);
  }
}

TEST_F(PropsStorageTest, AStoreOfAnotherClassIsRefused) {
  TStringList not_a_store;
  // The refusal comes from the constructor, before anything is stored or loaded.
  EXPECT_THROW(TPropsStorage(panel_, "", &not_a_store, "S", &form_), EInvalidOperation);
}

// A form storage keeps the listed properties of its form's components, in its section
// under "Component.Property", across a close and a show.
class TStoredForm : public TFormModel {
 public:
  // The panel has its name before the list refers to it as "Panel1", and Loaded comes last, once
  // the file, section and list are set.
  TStoredForm() {
    SetName("Form1");
    panel = new TTestPanel(this);
    panel->SetName("Panel1");
    storage = new TFormStorage(this);
    storage->SetIniFileName(IniName());
    storage->SetIniSection("Okno");
    TStringList props;
    props.Add("Panel1.Height");
    props.Add("Panel1.Lines");
    storage->SetStoredProps(&props);
    storage->Loaded();
  }
  // Called while the object is still a TStoredForm; from a base class destructor, virtual calls
  // would no longer reach this class.
  ~TStoredForm() override { BeforeDestruction(); }
  // The constructor takes no arguments, so the file name is passed through this static. It must be
  // set before a form is created and keeps its value until set again.
  static std::string& IniName() {
    static std::string name;
    return name;
  }
  TTestPanel* panel;
  TFormStorage* storage;
};

TEST_F(PropsStorageTest, AFormStorageKeepsTheListedPropertiesOfItsComponents) {
  TStoredForm::IniName() = IniPath();
  {
    TStoredForm form;
    form.Show();
    form.panel->Height = 333;
    form.panel->Lines.Add(CZ("řádek"));
    form.panel->Align = alClient;  // not listed
    EXPECT_TRUE(form.Close());
  }
  TIniFile ini(IniPath());
  EXPECT_EQ(ini.ReadString("Okno", "Panel1.Height", ""), "333");
  // The list goes into its own section here too, with the component's name and a point as the
  // prefix.
  EXPECT_EQ(ini.ReadString("Okno.Panel1.Lines", "Item0", ""), Utf8ToAnsi("řádek"));
  EXPECT_FALSE(ini.ValueExists("Okno", "Panel1.Align"));

  // A second form built from scratch has Height 0 and no lines, so the values checked below come
  // from the file.
  TStoredForm again;
  again.Show();
  EXPECT_EQ(again.panel->Height, 333);
  ASSERT_EQ(again.panel->Lines.Count(), 1);
  EXPECT_EQ(again.panel->Lines.Strings(0), Utf8ToAnsi("řádek"));
  EXPECT_EQ(again.panel->Align, alNone);
}

}  // namespace
}  // namespace pelvar
