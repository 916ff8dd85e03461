// Editing sequences for the fuzz target edit_sequence and its table test: an editor control
// (offscreen, a fixed-advance font) runs the steps an input spells out, in its order: read a
// native or RTF document (or the built-in one: a table whose cell holds a nested table with
// a numbered list), open a cell editor, insert native and RTF content there, type, select,
// print and preview, undo and redo, save natively and reopen, export, close the cell editor,
// close the whole editor (exports write RTF, text and HTML; the HTML's pictures are named, not
// written to files), click with the mouse (the queued events it leaves may run after the next
// step), clear the document, copy and paste, select cells, insert and delete rows and columns
// of any table (nested ones too), apply text and paragraph styles. The project's own errors
// are answers; a save reported as success that does not read back is a fault (the result
// names it); crashes and sanitizer reports are the fuzzer's to catch. After every step the
// numbers of the list items must be those a native save of the document shows when reopened,
// and an undo followed by a redo must give back the document's text (list numbers included);
// an undo or redo that raises while there is something to undo or redo is a fault too.
//
// Input: steps one after the other, each an operation byte (its value modulo the number of
// operations), then for the operations that take data a two-byte length (little-endian,
// clamped to what is left) and that many bytes. At most kMaxSteps steps run.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVMarker.h"
#include "richtext/view/CRVPrintData.h"
#include "fixed_page.h"

namespace pelvar::editseq {

enum TStep : uint8_t {
  stLoadNative,    // data: a native document replaces the document
  stLoadRTF,       // data: an RTF document replaces the document
  stLoadBuiltIn,   // the built-in document replaces the document
  stOpenCell,      // 3 bytes: table (in document order, nested ones too), row, column
  stInsertNative,  // data: inserted at the caret of the innermost editor
  stInsertRTF,     // data: the same, as RTF
  stPrint,         // 1 byte: bit 0 preview
  stUndo,          // in the innermost editor
  stRedo,
  stSaveReopen,    // native save of the whole document, read back into the editor
  stCloseCell,     // the innermost cell editor closes
  stType,          // data: up to kMaxKeysPerStep letters typed (a..z, space; anything else a key:
                   // Enter, Backspace, Delete, arrows, Home, End, Tab; bit 7 adds Shift)
  stSelect,        // 1 byte: select all, none, or a shift+arrow extension
  stExport,        // RTF and text of the whole document and of the selection, HTML (plain and
                   // with CSS) of the whole document
  stFormat,        // formatting and the pending events
  stCloseEditor,   // the editor control is freed and a new, empty one made
  stClick,         // 3 bytes: x, y (in 256ths of the main editor's width and height), bit 0 of the
                   // third: the events the click queued stay queued through the next step
  stClear,         // the document cleared
  stCopy,          // the selection of the innermost editor (or of a table's cells) copied
  stPaste,         // 1 byte: Ctrl+V in the innermost editor, bit 0 adds Shift
  stSelectCells,   // 5 bytes: table, row, column, row and column extent of a cell selection
  stTableOp,       // 4 bytes: table, operation (insert or delete rows or columns, merge the
                   // selected cells, delete empty rows), index, count (1 or 2)
  stApplyStyle,    // 1 byte: bit 0 a paragraph style, else a text style; the style's number
                   // (modulo three) in the other bits
  stStepCount
};

constexpr int32_t kMaxSteps = 48;
constexpr size_t kMaxKeysPerStep = 32;
// Pastes stop adding to a document of more items than this (nested ones counted).
constexpr int64_t kMaxItems = 200;

using fuzzpage::TFixedFont;
using fuzzpage::PrintFirstPage;

// The one application object of the process (offscreen unless a platform is set).
inline void EnsureApplication() {
  RVRegisterTableItem();
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "edit_sequence";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// The posted messages, Qt's events and deferred deletions (a closed cell editor is freed so).
inline void Pump() {
  for (int i = 0; i < 3; ++i) {
    Application()->ProcessMessages();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

class TEditSequence {
 public:
  TEditSequence() {
    EnsureApplication();
    // Copies and pastes stay in the process.
    previous_clipboard_ = SetClipboard(&clipboard_);
    style_ = std::make_unique<TRVStyle>(nullptr);
    while (style_->TextStyles()->Count() < 3) style_->TextStyles()->Add();
    while (style_->ParaStyles()->Count() < 3) style_->ParaStyles()->Add();
    style_->ParaStyles()->Items(1)->Alignment = rvaCenter;
    style_->ParaStyles()->Items(2)->LeftIndent = 30;
    style_->TextStyles()->Items(1)->Style.Include(fsBold);
    TRVListLevel* level = style_->ListStyles()->Add()->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = "%0:s.";
    level->LeftIndent = 20;
    NewEditor();
  }
  ~TEditSequence() {
    editor_.reset();
    check_editor_.reset();
    Pump();
    SetClipboard(previous_clipboard_);
  }
  TEditSequence(const TEditSequence&) = delete;
  TEditSequence& operator=(const TEditSequence&) = delete;

  TDocViewEdit* Editor() { return editor_.get(); }

  // Runs the steps of the input; empty when every save that reported success read back,
  // otherwise what failed.
  std::string Run(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
    fault_.clear();
    for (int32_t step = 0; step < kMaxSteps && pos_ < size_ && fault_.empty(); ++step) {
      const auto op = static_cast<TStep>(Byte() % stStepCount);
      keep_queued_ = false;
      try {
        RunStep(op);
      } catch (const Exception&) {
        // The project's own errors are answers.
      }
      // A click may leave its queued events for the next step (a document replaced before they
      // run); the checks wait for a step that lets them run.
      if (keep_queued_) continue;
      Pump();
      // A document grown past the bound is left unchecked (each check reads and undoes it
      // whole: a speed test, not a sequence).
      if (ItemCount(editor_->RVData.get()) > kMaxItems) continue;
      if (fault_.empty()) CheckNumbering();
      // Undo and redo after the steps that edit (the others leave the history as it was).
      if (fault_.empty() && Edits(op)) CheckUndoRedo();
    }
    return fault_;
  }

  // The numbers (texts) of the list items in document order, cell editors' documents in their
  // cells' places.
  static std::vector<std::string> ListNumbers(TCustomRVData* d) {
    std::vector<std::string> out;
    CollectNumbers(d, out);
    return out;
  }

  // The built-in document: "top" numbered 1, a 2 x 2 table whose first cell holds "cell" and
  // a nested table with the numbered "inner" and "deeper", "bottom" numbered 4.
  void LoadBuiltIn() {
    editor_->Clear();
    TCustomRVData* d = editor_->RVData.get();
    AddListItem(d, "top");
    auto* outer = new TRVTableItemInfo(d, 2, 2);
    TRVTableCellData* cell = outer->GetCells(0, 0);
    auto* nested = new TRVTableItemInfo(cell, 1, 2);
    TRVTableCellData* inner = nested->GetCells(0, 0);
    inner->Clear();
    AddListItem(inner, "inner");
    AddListItem(inner, "deeper");
    cell->Clear();
    cell->AddTextItem("cell", 0, 0);
    cell->AddItem("", nested);
    outer->GetCells(1, 1)->Clear();
    outer->GetCells(1, 1)->AddTextItem("last", 1, 0);
    d->AddItem("", outer);
    AddListItem(d, "bottom");
    editor_->Format();
  }

 private:
  static void AddListItem(TCustomRVData* d, const std::string& text) {
    auto* m = new TRVMarkerItemInfo(d);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    d->AddItemAsIs("", m);
    d->AddMarkerInList(d->ItemCount() - 1);
    auto* t = new TRVTextItemInfo(d);
    t->StyleNo = 0;
    t->SetSameAsPrev(true);
    d->AddItemAsIs(text, t);
  }

  void NewEditor() {
    editor_.reset();
    Pump();
    editor_ = std::make_unique<TDocViewEdit>();
    editor_->SetTextMetrics(std::make_shared<TFixedFont>());
    // The pictures of an HTML export are named, not written beside the page.
    editor_->OnHTMLSaveImage = [](TCustomDocView*, TCustomRVData*, int32_t, const AnsiString&, TColor,
                                  AnsiString& location, bool& do_default) {
      location = "picture";
      do_default = false;
    };
    editor_->OnSaveImage2 = [](TCustomDocView*, TGraphic*, TRVSaveFormat, const AnsiString&, const AnsiString&,
                               int32_t&, AnsiString& location, bool& do_default) {
      location = "picture";
      do_default = false;
    };
    editor_->SetStyle(style_.get());
    editor_->resize(400, 300);
    editor_->HandleNeeded();
    LoadBuiltIn();
  }

  static void CollectNumbers(TCustomRVData* d, std::vector<std::string>& out) {
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      TCustomRVItemInfo* item = d->GetItem(i);
      if (!item) continue;
      if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(item)) {
        out.push_back(m->DisplayString);
        continue;
      }
      std::unique_ptr<TRVStoreSubRVData> st;
      for (TCustomRVData* sub = item->GetSubRVData(st, rvdFirst); sub; sub = item->GetSubRVData(st, rvdNext))
        CollectNumbers(sub->GetRVData(), out);
    }
  }
  static bool Edits(TStep op) {
    switch (op) {
      case stInsertNative: case stInsertRTF: case stUndo: case stRedo: case stCloseCell: case stType:
      case stPaste: case stTableOp: case stApplyStyle: case stClick:
        return true;
      default:
        return false;
    }
  }
  // The items of a document and of the documents inside its items.
  static int64_t ItemCount(TCustomRVData* d) {
    int64_t n = d->ItemCount();
    for (int32_t i = 0; i < d->ItemCount() && n <= kMaxItems; ++i) {
      TCustomRVItemInfo* item = d->GetItem(i);
      if (!item) continue;
      std::unique_ptr<TRVStoreSubRVData> st;
      for (TCustomRVData* sub = item->GetSubRVData(st, rvdFirst); sub; sub = item->GetSubRVData(st, rvdNext))
        n += ItemCount(sub->GetRVData());
    }
    return n;
  }
  static std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
  }

  // The list numbers shown equal those of the document saved and reopened.
  void CheckNumbering() {
    const std::vector<std::string> shown = ListNumbers(editor_->RVData.get());
    // Without list items there is nothing to number (a save does not make any).
    if (shown.empty()) return;
    TMemoryStream m;
    try {
      if (!editor_->SaveRVFToStream(m, false)) return;
      m.SetPosition(0);
      if (!check_editor_) {
        check_editor_ = std::make_unique<TDocViewEdit>();
        check_editor_->SetTextMetrics(std::make_shared<TFixedFont>());
        check_editor_->SetStyle(style_.get());
        check_editor_->resize(400, 300);
        check_editor_->HandleNeeded();
      }
      if (!check_editor_->LoadRVFFromStream(m)) return;
    } catch (const Exception&) {
      return;  // the save step of the sequence judges saves
    }
    const std::vector<std::string> saved = ListNumbers(check_editor_->RVData.get());
    if (shown != saved) fault_ = "list numbers shown [" + Joined(shown) + "] differ from the saved document's [" + Joined(saved) + "]";
  }

  // The document's text (list numbers included).
  std::string Text() {
    TMemoryStream m;
    (void)editor_->SaveTextToStream("", m, 80, false, false);
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }

  // An undo and a redo give the text back.
  void CheckUndoRedo() {
    if (editor_->PendingUndoType() == 0 || editor_->GetReadOnly()) return;
    const std::string before = Text();
    try {
      editor_->Undo();
      Pump();
      if (editor_->PendingRedoType() == 0) {
        fault_ = "nothing to redo after an undo";
        return;
      }
      editor_->Redo();
      Pump();
    } catch (const Exception& e) {
      fault_ = "undo or redo raised: " + e.Message();
      return;
    }
    const std::string after = Text();
    if (after != before) fault_ = "undo and redo changed the text from [" + before + "] to [" + after + "]";
  }

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Data() {
    size_t len = Byte();
    len |= static_cast<size_t>(Byte()) << 8;
    len = std::min(len, size_ - pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len;
    return s;
  }
  static std::unique_ptr<TMemoryStream> Stream(const std::string& s) {
    auto m = std::make_unique<TMemoryStream>();
    if (!s.empty()) m->WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    m->SetPosition(0);
    return m;
  }
  TCustomDocViewEdit* Innermost() { return editor_->InnermostEditor(); }

  // The tables of a document and of the documents inside its items, in document order.
  // The widget deepest under the point (x, y) of w, and the point in its terms.
  static QWidget* DeepestAt(QWidget* w, QPoint& p) {
    QWidget* child = w->childAt(p);
    if (!child) return w;
    p = child->mapFrom(w, p);
    return child;
  }
  static void SendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
    QMouseEvent ev(type, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
  }
  // The tables of the documents of the main editor and of the cell editors open, in
  // document order (a table in an edited cell is reached through its editor's document).
  std::vector<TRVTableItemInfo*> Tables() {
    std::vector<TRVTableItemInfo*> tables;
    CollectTables(editor_->RVData.get(), tables);
    return tables;
  }

  static void CollectTables(TCustomRVData* d, std::vector<TRVTableItemInfo*>& out) {
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      TCustomRVItemInfo* item = d->GetItem(i);
      if (!item) continue;
      if (auto* t = dynamic_cast<TRVTableItemInfo*>(item)) out.push_back(t);
      std::unique_ptr<TRVStoreSubRVData> st;
      for (TCustomRVData* s = item->GetSubRVData(st, rvdFirst); s; s = item->GetSubRVData(st, rvdNext))
        CollectTables(s->GetRVData(), out);
    }
  }

  void RunStep(TStep op) {
    switch (op) {
      case stLoadNative: {
        auto m = Stream(Data());
        (void)editor_->LoadRVFFromStream(*m);
        break;
      }
      case stLoadRTF: {
        auto m = Stream(Data());
        editor_->Clear();
        editor_->Format();
        (void)editor_->InsertRTFFromStream(*m);
        break;
      }
      case stLoadBuiltIn:
        LoadBuiltIn();
        break;
      case stOpenCell: {
        const uint8_t which = Byte(), row = Byte(), col = Byte();
        std::vector<TRVTableItemInfo*> tables;
        CollectTables(editor_->RVData.get(), tables);
        if (tables.empty()) break;
        TRVTableItemInfo* t = tables[which % tables.size()];
        if (t->RowCount() == 0 || t->ColCount() == 0) break;
        t->ChooseCell(row % t->RowCount(), col % t->ColCount());
        break;
      }
      case stInsertNative: {
        auto m = Stream(Data());
        (void)Innermost()->InsertRVFFromStream(*m);
        break;
      }
      case stInsertRTF: {
        auto m = Stream(Data());
        (void)Innermost()->InsertRTFFromStream(*m);
        break;
      }
      case stPrint: {
        PrintFirstPage(editor_.get(), Byte() & 1);
        break;
      }
      case stUndo:
        Innermost()->Undo();
        break;
      case stRedo:
        Innermost()->Redo();
        break;
      case stSaveReopen: {
        TMemoryStream m;
        if (!editor_->SaveRVFToStream(m, false)) break;
        m.SetPosition(0);
        bool read = false;
        try {
          read = editor_->LoadRVFFromStream(m);
        } catch (const Exception& e) {
          fault_ = "a saved document raised on reading: " + e.Message();
          break;
        }
        if (!read) fault_ = "a document saved as a success does not read back";
        break;
      }
      case stCloseCell: {
        TCustomDocViewEdit* inner = Innermost();
        if (auto* cell_editor = dynamic_cast<TRVTableInplaceEdit*>(inner); cell_editor && cell_editor->Table)
          cell_editor->Table->CloseCellEditor(true);
        break;
      }
      case stType: {
        // A few keys per step: each one reformats and pumps the events, and a run of thousands
        // is a typing speed test, not a sequence.
        std::string text = Data();
        if (text.size() > kMaxKeysPerStep) text.resize(kMaxKeysPerStep);
        for (char ch : text) {
          TCustomDocViewEdit* e = Innermost();
          const auto c = static_cast<uint8_t>(ch);
          if (c >= 'a' && c <= 'z')
            e->EditKeyPress(QString(QChar(c)));
          else if (c == ' ')
            e->EditKeyPress(QStringLiteral(" "));
          else {
            static constexpr int kKeys[] = {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Left,
                                            Qt::Key_Right,  Qt::Key_Up,        Qt::Key_Down,   Qt::Key_Home,
                                            Qt::Key_End,    Qt::Key_Tab};
            e->EditKeyDown(kKeys[c % std::size(kKeys)], c & 0x80 ? ssShift : TShiftState{0});
          }
          Pump();
        }
        break;
      }
      case stSelect: {
        const uint8_t how = Byte();
        TCustomDocViewEdit* e = Innermost();
        if (how % 3 == 0)
          e->SelectAll();
        else if (how % 3 == 1)
          e->Deselect();
        else
          e->EditKeyDown(how & 4 ? Qt::Key_Down : Qt::Key_Right, ssShift);
        break;
      }
      case stExport: {
        for (bool selection : {false, true}) {
          TMemoryStream rtf, text;
          (void)editor_->SaveRTFToStream(rtf, selection);
          (void)editor_->SaveTextToStream("", text, 80, selection, false);
        }
        TMemoryStream html, css;
        int32_t image_no = 0;
        TColor current = clNone;
        (void)editor_->RVData->SaveHTMLToStream(html, "", "t", "img", 0, clNone, image_no, 0, 0, 0, 0, nullptr);
        (void)editor_->RVData->SaveHTMLToStreamEx(css, "", "t", "img", "", "", "", rvsoUTF8 | rvsoMarkersAsText,
                                                  clNone, current, image_no, 0, 0, 0, 0, nullptr);
        break;
      }
      case stFormat:
        editor_->Format();
        break;
      case stCloseEditor:
        NewEditor();
        break;
      case stClick: {
        const uint8_t bx = Byte(), by = Byte(), flags = Byte();
        QPoint p(bx * editor_->width() / 256, by * editor_->height() / 256);
        QWidget* w = DeepestAt(editor_.get(), p);
        SendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton);
        // The press may have opened a cell editor there: the release goes where Qt sends it,
        // to the widget that took the press.
        SendMouse(w, QEvent::MouseButtonRelease, p, Qt::NoButton);
        keep_queued_ = (flags & 1) != 0;
        break;
      }
      case stClear:
        editor_->Clear();
        editor_->Format();
        break;
      case stCopy:
        (void)Innermost()->CopyToClipboard();
        break;
      case stPaste: {
        const uint8_t how = Byte();
        // A document pasted into itself doubles with every paste: a few dozen steps would make
        // a speed test of billions of items, not a sequence.
        if (ItemCount(editor_->RVData.get()) > kMaxItems) break;
        Innermost()->EditKeyDown(Qt::Key_V, how & 1 ? ssCtrl | ssShift : ssCtrl);
        break;
      }
      case stSelectCells: {
        const uint8_t which = Byte(), row = Byte(), col = Byte(), rows = Byte(), cols = Byte();
        std::vector<TRVTableItemInfo*> tables = Tables();
        if (tables.empty()) break;
        TRVTableItemInfo* t = tables[which % tables.size()];
        if (t->RowCount() == 0 || t->ColCount() == 0) break;
        const int32_t r = row % t->RowCount(), c = col % t->ColCount();
        t->SelectCellRange(r, c, cols % (t->ColCount() - c), rows % (t->RowCount() - r));
        break;
      }
      case stTableOp: {
        const uint8_t which = Byte(), what = Byte(), index = Byte(), count = Byte();
        std::vector<TRVTableItemInfo*> tables = Tables();
        if (tables.empty()) break;
        TRVTableItemInfo* t = tables[which % tables.size()];
        const int32_t n = 1 + (count & 1);
        const int32_t rows = std::max(t->RowCount(), 1), cols = std::max(t->ColCount(), 1);
        switch (what % 6) {
          case 0: t->InsertRows(index % (rows + 1), n, -1, false); break;
          case 1: t->DeleteRows(index % rows, n, false); break;
          case 2: t->InsertCols(index % (cols + 1), n, -1, false); break;
          case 3: t->DeleteCols(index % cols, n, false); break;
          case 4: {
            int32_t top = 0, left = 0, col_count = 0, row_count = 0;
            if (t->GetCellSelectionRect(false, top, left, col_count, row_count))
              t->MergeCells(top, left, col_count, row_count, true);
            break;
          }
          default: t->DeleteEmptyRows(); break;
        }
        break;
      }
      case stApplyStyle: {
        const uint8_t how = Byte();
        if (how & 1)
          Innermost()->SetSelectionParaStyle((how >> 1) % 3);
        else
          Innermost()->SetSelectionTextStyle((how >> 1) % 3);
        break;
      }
      case stStepCount:
        break;
    }
  }

  TMemoryClipboard clipboard_;
  TClipboard* previous_clipboard_ = nullptr;
  std::unique_ptr<TRVStyle> style_;
  std::unique_ptr<TDocViewEdit> editor_;
  // Reads the saves the checks compare with.
  std::unique_ptr<TDocViewEdit> check_editor_;
  bool keep_queued_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
  std::string fault_;
};

}  // namespace pelvar::editseq
