// What a user reads in the wizard's Qt window offscreen is Czech and whole: Qt's own file
// dialog of the search for the main database speaks Czech (Qt's translations); on the
// table-group page no description runs into the next group; the last page after a run
// that left stations out shows every line of what it says, naming each station's own
// file on its medium.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_strings.h"
#include "wizard/FileDialogs.h"
#include "wizard/MldrMainView.h"
#include "wizard/PracujiView.h"
#include "wizard_double.h"
#include "wizard_qt_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

using MldrTextsGui = WizardQtEnv;

// Answers every box with its default button (No where that is the default), keeping the
// texts.
class DefaultAnswers {
 public:
  DefaultAnswers() {
    previous_ = SetDialogResponder([this](const TDialogRequest& r) {
      texts.push_back(AnsiToUtf8(r.Text));
      return r.DefaultResult != mrNone ? r.DefaultResult : int(mrOk);
    });
  }
  ~DefaultAnswers() { SetDialogResponder(previous_); }
  std::vector<std::string> texts;

 private:
  TDialogResponder previous_;
};

// The whole of a label's text can be seen: the label is as high as its lines, and
// scrolled to its end (where it scrolls) its last line is within what its page shows.
void ExpectWhole(QLabel* label) {
  ASSERT_NE(label, nullptr);
  QApplication::processEvents();
  const int needed = label->heightForWidth(label->width());
  EXPECT_GE(label->height(), needed) << label->text().toStdString();
  for (QWidget* p = label->parentWidget(); p; p = p->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  }
  QApplication::processEvents();
  EXPECT_GE(label->visibleRegion().boundingRect().bottom(), needed - 1) << label->text().toStdString();
}

// The search for the main database (the database is not where the settings say) opens
// Qt's file dialog: its buttons, labels and columns are Czech.
TEST_F(MldrTextsGui, TheFileDialogOfTheMainDatabaseSearchIsCzech) {
  InstallQtWizardDialogs();
  fs::create_directories(dir_.File("data"));
  WriteFile(dir_.File("data/jina.fdb"), "not the main database");
  WriteFile(dir_.File("Meldrun.ini"), "[DATABAZE]\r\nPath=" + dir_.File("data") + "\r\nDBFileName=main.fdb\r\n");
  QString title;
  QStringList texts;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    for (auto* b : box->findChildren<QAbstractButton*>())
      if (b->isVisible() && !b->text().isEmpty()) texts << b->text().remove('&');
    for (auto* l : box->findChildren<QLabel*>())
      if (l->isVisible() && !l->text().isEmpty()) texts << l->text().remove('&');
    if (auto* tree = box->findChild<QTreeView*>()) {
      for (int c = 0; c < tree->model()->columnCount(); ++c)
        texts << tree->model()->headerData(c, Qt::Horizontal).toString();
    }
    box->reject();
  });
  DefaultAnswers answers;  // "Pokusíte se nalézt jej znovu?": No, its default
  TestWizard form{AnsiString(ExeDir())};
  EXPECT_FALSE(form.BackupMainDatabase());
  EXPECT_EQ(title.toStdString(), "Nalezení hlavní databáze");
  for (const char* czech : {"Otevřít", "Zrušit", "Název souboru:", "Název", "Velikost"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(czech))) << czech << " in " << texts.join(" | ").toStdString();
  for (const char* english : {"Open", "Cancel", "File name:", "Name", "Size", "Files of type:", "Look in:"})
    EXPECT_FALSE(texts.contains(QString::fromUtf8(english))) << english << " in " << texts.join(" | ").toStdString();
  ASSERT_FALSE(answers.texts.empty());
  EXPECT_EQ(answers.texts[0], "Soubor hlavní databáze nebyl nalezen!\rPokusíte se nalézt jej znovu?");
  SetPracujiViewFactory({});
  SetOpenDialogResponder({});
  SetFolderChooser({});
}

// Each group's description on the table-group page ends above the next group, and the
// last one on the page.
TEST_F(MldrTextsGui, GroupDescriptionsDoNotRunIntoTheNextGroup) {
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  form.SetPageIndex(1);
  form.Changed();
  QApplication::processEvents();
  QWidget* page = view.Window()->findChild<QStackedWidget*>("Notebook")->currentWidget();
  ASSERT_NE(page, nullptr);
  const struct {
    const char* box;
    const char* text;  // "" for none
  } rows[] = {
      {"CB_Zaklad", "Partner, pacient, psč, farma, katastr, pohlaví, typ ustájení, druh, plemeno, vakcinace, "
                    "vyšetření trusu, odčervení, případ, denní záznam, diagnóza, hodnocení"},
      {"CB_ExPartner", "Banka, kontakt"},
      {"CB_ExPacient", "Trias, recepty, vyšetření - vzteklina, novotvary mléčné žlázy, histologické vyšetření, "
                       "revers, přiložené dokumenty, laboratorní výsledky"},
      {"CB_Karty", "Karta, měrná jednotka, ceník, sklad"},
      {"CB_Doklady", "Doklad, položka dokladu, pohledávka, kniha jízd"},
      {"CB_Uzaverky", ""},
      {"CB_Ciselniky", "Fráze, receptář, šablony výkonů, text"},
      {"CB_OrgStruktura", "Zařízení, oddělení, pracoviště, přístupová práva"},
  };
  const auto label_of = [&](const char* text) -> QLabel* {
    for (auto* l : page->findChildren<QLabel*>())
      if (l->text() == QString::fromUtf8(text)) return l;
    return nullptr;
  };
  int bottom = 0;  // where the row before ends
  std::string before;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.box);
    auto* box = page->findChild<QCheckBox*>(row.box);
    ASSERT_NE(box, nullptr);
    EXPECT_GE(box->y(), bottom) << "runs into it: " << before;
    bottom = box->geometry().bottom() + 1;
    if (*row.text) {
      QLabel* label = label_of(row.text);
      ASSERT_NE(label, nullptr);
      EXPECT_GE(label->y(), box->y() - 2);
      const int needed = label->heightForWidth(label->width());
      EXPECT_GE(label->height(), needed);
      bottom = std::max(bottom, label->y() + needed);
    }
    before = row.box;
  }
  EXPECT_LE(bottom, page->height());
}

// A run that left stations out: the last page names each by its file on its medium (not
// the working copy the run's end moved to the archive) and shows every line, the last
// one included.
TEST_F(MldrTextsGui, TheLastPageOfARunWithoutSomeStationsIsWhole) {
  DefaultAnswers answers;
  TestWizard form{AnsiString(ExeDir())};
  TMldrMainQtView view(form);
  form.Show();
  const std::string medium = "/media/usb-disk-of-the-practice/zalohy-stanic-pred-sehranim/";
  const char* stations[] = {"Ordinace", "Sestra", "Recepce", "Laboratoř", "Sklad"};
  for (int i = 0; i < 5; ++i) {
    form.AddPreparedStation(CZ(ExeDir() + "MAINDATA/stanice" + std::to_string(i + 1) + ".fbk"),
                            CZ(medium + "stanice" + std::to_string(i + 1) + ".zip"), CZ(stations[i]));
  }
  // Only the last one plays; the restores of the others fail with the engine's text.
  form.play = [medium](int32_t index) -> bool {
    if (index == 4) return true;
    throw Exception(AnsiString("expected backup description record\ngbak: ERROR:cannot restore the backup file ") +
                    medium + "stanice" + std::to_string(index + 1) + ".fbk\ngbak:Exiting before completion due to "
                    "errors");
  };
  form.SetPageIndex(1);
  form.SetPageIndex(2);
  for (int i = 0; i < 4; ++i) {
    form.Btn_StartClick();
    ASSERT_EQ(form.PageIndex(), 2);
    form.TimerTimer();
    form.Btn_NextClick();
  }
  ASSERT_EQ(form.StationIndex(), 4);
  form.Btn_StartClick();
  ASSERT_EQ(form.PageIndex(), 3);
  form.Btn_NextClick();
  ASSERT_EQ(form.PageIndex(), 4);
  form.Btn_FinallyClick();
  ASSERT_EQ(form.PageIndex(), 5);
  QApplication::processEvents();
  QWidget* w = view.Window();
  auto* done = w->findChild<QLabel*>("L_Hotovo");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text().toStdString(), "Sehrávání dat bylo dokončeno bez některých stanic.");
  auto* left = w->findChild<QLabel*>("L_Vynechane");
  ASSERT_NE(left, nullptr);
  const std::string text = left->text().toStdString();
  for (int i = 0; i < 4; ++i) {
    const std::string line = std::string(stations[i]) + " (" + medium + "stanice" + std::to_string(i + 1) + ".zip): ";
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
  // Not by the working copy the run unpacked (its refusal text in the archive may be named).
  EXPECT_EQ(text.find("MAINDATA/stanice"), std::string::npos) << text;
  EXPECT_NE(text.find("Jejich změny sehrajte při příštím sehrávání z jejich dosavadních souborů."), std::string::npos)
      << text;
  // The outcome stands above the list, clear of it.
  QWidget* holder = left;
  while (holder->parentWidget() && holder->parentWidget() != done->parentWidget()) holder = holder->parentWidget();
  EXPECT_GT(holder->geometry().top(), done->geometry().bottom());
  ExpectWhole(done);
  ExpectWhole(left);
}

}  // namespace
}  // namespace pelvar::test
