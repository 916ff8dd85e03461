/*
 * Hands the properties of named templates to text and paragraph styles and maintains the tree that
 * connects those templates. Applying walks from a template up its parent chain, then fills what is
 * still open from the Normal template or the first style of the sheet. A parent is held both as an
 * id and as raw pointers in two directions. While the sheet is loading only the id is stored, so
 * UpdateParentReferences has to run once all templates are in. Changes of name, parent or lifetime
 * must keep these pointers and the collection's Normal pointer in step.
 */
#include "richtext/model/RVStyleTemplate.h"

#include <algorithm>
#include <climits>
#include <set>

#include "platform/sysutils.h"
#include "richtext/model/RVItem.h"

namespace pelvar {

namespace {
// The paragraph set split into the two stored ranges, and joined back.
TRVParaInfoProperties JoinPara(TRVParaInfoProperties1 p1, TRVParaInfoProperties2 p2) {
  // Property number rvpiNoWrap is bit 0 of the second set, so that set moves up by rvpiNoWrap.
  // Both parts are widened to 64 bits before the shift so that no high bit is lost.
  return TRVParaInfoProperties::FromBits(uint64_t{p1.ToBits()} | (uint64_t{p2.ToBits()} << rvpiNoWrap));
}
TRVParaInfoProperties1 Para1(TRVParaInfoProperties p) {
  return TRVParaInfoProperties1::FromBits(static_cast<uint32_t>(p.ToBits() & ((uint64_t{1} << rvpiNoWrap) - 1)));
}
TRVParaInfoProperties2 Para2(TRVParaInfoProperties p) {
  return TRVParaInfoProperties2::FromBits(static_cast<uint8_t>(p.ToBits() >> rvpiNoWrap));
}
}  // namespace

// ---- Template ----------------------------------------------------------------------------------

TRVStyleTemplate::TRVStyleTemplate(TCollection* collection) : TCollectionItem(collection) {
  TRVStyleTemplateCollection* c = Templates();
  // While the sheet loads, no default name is made and the counter stays as it is.
  if (!c || (c->Style() && c->Style()->ComponentState().Contains(csLoading))) return;
  // With this template as the sole item, numbering starts again at 1. The reset at INT32_MAX keeps
  // the increment below from overflowing.
  if (c->Count() == 1 || c->name_counter_ == INT32_MAX) c->name_counter_ = 0;
  AnsiString name, previous;
  for (bool first = true;; first = false) {
    ++c->name_counter_;
    name = Format(c->DefStyleName, {c->name_counter_});
    // A default name without the counter in it is the same for every counter: it is taken
    // as it is, even when another template has it (no further number can make it unique).
    if (!first && name == previous) break;
    previous = name;
    bool taken = false;
    for (int32_t i = 0; i < c->Count() && !taken; ++i)
      taken = c->Items(i) != this && c->Items(i)->name_ == name;
    // The counter only moves forward: with "Style 1" and "Style 3" present and the counter at 3,
    // the next name is "Style 4", not "Style 2". At INT32_MAX the search ends, even if the name is
    // taken.
    if (!taken || c->name_counter_ == INT32_MAX) break;
  }
  SetName(name);
}

TRVStyleTemplate::~TRVStyleTemplate() {
  if (parent_) parent_->RemoveChild(this);
  // Children outlive their parent as roots. Their id is reset too, so a later
  // UpdateParentReferences does not look for the deleted template.
  for (TRVStyleTemplate* child : children_) {
    child->parent_ = nullptr;
    child->parent_id_ = -1;
  }
  children_.clear();
  if (TRVStyleTemplateCollection* c = Templates())
    if (c->normal_ == this) c->normal_ = nullptr;
}

TRVStyleTemplateCollection* TRVStyleTemplate::Templates() const {
  return dynamic_cast<TRVStyleTemplateCollection*>(Collection());
}

bool TRVStyleTemplate::Active() const {
  TRVStyleTemplateCollection* c = Templates();
  return c && c->Style() && !c->Style()->ComponentState().Contains(csLoading);
}

void TRVStyleTemplate::SetName(const AnsiString& value) {
  if (value == name_) return;
  TRVStyleTemplateCollection* c = Templates();
  // Two templates may both be called "Normal", and the last one named holds the pointer. Renaming
  // the other one must therefore leave it alone.
  if (c && name_ == "Normal" && c->normal_ == this) c->normal_ = nullptr;
  name_ = value;
  if (c && name_ == "Normal") c->normal_ = this;
}

TRVStyleTemplateId TRVStyleTemplate::Id() {
  TRVStyleTemplateCollection* c = Templates();
  while (id_ <= 0) {
    // The id is stored before the others are asked for theirs. Their Id() may in turn loop over
    // this template, and a positive id_ ends that recursion at once.
    id_ = RVRandomId();
    if (c)
      for (int32_t i = 0; i < c->Count(); ++i)
        if (c->Items(i) != this && c->Items(i)->Id() == id_) {
          id_ = 0;
          break;
        }
  }
  return id_;
}

void TRVStyleTemplate::AddChild(TRVStyleTemplate* child) { children_.push_back(child); }

void TRVStyleTemplate::RemoveChild(TRVStyleTemplate* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

void TRVStyleTemplate::SetParentId(TRVStyleTemplateId value) {
  if (value == parent_id_) return;
  const bool active = Active();
  if (parent_) parent_->RemoveChild(this);
  parent_id_ = value;
  parent_ = nullptr;
  // Without a loaded style sheet the id is kept unresolved. The same holds for an id that no
  // template has: parent_id_ keeps the value and parent_ stays null.
  if (!active || value <= 0) return;
  TRVStyleTemplateCollection* c = Templates();
  const int32_t index = c->IndexOfId(value);
  if (index < 0) return;
  TRVStyleTemplate* p = c->Items(index);
  std::set<const TRVStyleTemplate*> seen;
  // Walks up from the new parent looking for this template. If B is a child of A, making B the
  // parent of A visits B, then A, and throws. The old link is already cut by then, so the template
  // ends up without a parent. The seen set ends the walk on a circle that does not include this
  // template.
  for (const TRVStyleTemplate* t = p; t && seen.insert(t).second; t = t->parent_) {
    if (t == this) {
      parent_id_ = -1;
      throw EDocViewError("Circular references are not allowed");
    }
  }
  parent_ = p;
  p->AddChild(this);
}

void TRVStyleTemplate::Assign(TPersistent* source) {
  auto* s = dynamic_cast<TRVStyleTemplate*>(source);
  if (!s) {
    TCollectionItem::Assign(source);
    return;
  }
  TextStyle.Assign(&s->TextStyle);
  ParaStyle.Assign(&s->ParaStyle);
  SetName(s->name_);
  ValidTextProperties = s->ValidTextProperties;
  ValidParaProperties1 = s->ValidParaProperties1;
  ValidParaProperties2 = s->ValidParaProperties2;
  // Parent ids have meaning only inside one collection. For a copy between collections, AssignEx
  // sets the parents itself.
  if (Collection() && Collection() == s->Collection()) parent_id_ = s->parent_id_;
}

// The properties defined along the parent chain (nearer templates first); a chain that
// runs in a circle (ids read from a stream) is walked once.
TRVFontInfoProperties TRVStyleTemplate::CollectText(TCustomRVFontInfo* target, TRVFontInfoProperties mask) {
  TRVFontInfoProperties done;
  std::set<const TRVStyleTemplate*> seen;
  for (TRVStyleTemplate* t = this; t && seen.insert(t).second; t = t->parent_) {
    // Subtracting done lets the nearest template win. If the child defines bold and its parent
    // bold and italic, only italic is taken from the parent.
    const TRVFontInfoProperties now =
        TRVFontInfoProperties::FromBits(t->ValidTextProperties.ToBits() & mask.ToBits()) - done;
    if (!now.Empty()) target->AssignProperties(&t->TextStyle, now);
    done = done + now;
  }
  return done;
}

TRVParaInfoProperties TRVStyleTemplate::CollectPara(TCustomRVParaInfo* target, TRVParaInfoProperties mask) {
  TRVParaInfoProperties done;
  std::set<const TRVStyleTemplate*> seen;
  for (TRVStyleTemplate* t = this; t && seen.insert(t).second; t = t->parent_) {
    const TRVParaInfoProperties valid = JoinPara(t->ValidParaProperties1, t->ValidParaProperties2);
    const TRVParaInfoProperties now = TRVParaInfoProperties::FromBits(valid.ToBits() & mask.ToBits()) - done;
    if (!now.Empty()) target->AssignProperties(&t->ParaStyle, now);
    done = done + now;
  }
  return done;
}

void TRVStyleTemplate::ApplyToTextStyle(TCustomRVFontInfo* text_style, TCustomRVParaInfo* para_style,
                                        bool override_modified) {
  auto* fi = dynamic_cast<TFontInfo*>(text_style);
  TRVFontInfoProperties mask = RVAllFontInfoProperties;
  // Hand-made changes are masked out before collecting, so they also stay out of done.
  if (!override_modified && fi) mask = mask - fi->ModifiedProperties;
  TRVFontInfoProperties done = CollectText(text_style, mask);
  TRVStyleTemplateCollection* c = Templates();
  if (para_style && para_style->StyleTemplateId > 0 && c) {
    const int32_t pi = c->IndexOfId(para_style->StyleTemplateId);
    if (pi >= 0) {
      TRVStyleTemplate* pt = c->Items(pi);
      TRVFontInfoProperties mask2 = RVAllFontInfoProperties - done;
      // Compares with the id the style had on entry, since StyleTemplateId is written further
      // down. A style that already carries the paragraph's template id does not have its modified
      // properties held back here.
      if (fi && fi->StyleTemplateId != pt->Id()) mask2 = mask2 - fi->ModifiedProperties;
      done = done + pt->CollectText(text_style, mask2);
    }
  }
  // Other style classes record no modified properties, so they receive just what the templates
  // define and no fill from Normal or style 0.
  if (!fi) return;
  if (override_modified) {
    // Properties now supplied by a template no longer count as changed by hand. Modified ones that
    // no template defines keep both their value and their mark.
    fi->ModifiedProperties = fi->ModifiedProperties - done;
    fi->StyleTemplateId = Id();
  }
  const TRVFontInfoProperties rest = RVAllFontInfoProperties - done - fi->ModifiedProperties;
  if (rest.Empty()) return;
  // Style 0 is used only when there is no Normal template. If Normal exists but leaves a property
  // undefined, the style keeps the value it had.
  if (c && c->normal_)
    c->normal_->CollectText(text_style, rest);
  else if (c && c->Style() && c->Style()->TextStyles()->Count() > 0)
    text_style->AssignProperties(c->Style()->TextStyles()->Items(0), rest);
}

void TRVStyleTemplate::ApplyToParaStyle(TCustomRVParaInfo* para_style, bool override_modified) {
  auto* pi = dynamic_cast<TParaInfo*>(para_style);
  TRVParaInfoProperties modified;
  // The modified set is stored in two parts but handled as one, so the masks work as they do for
  // text. It is split again when written back.
  if (pi) modified = JoinPara(pi->ModifiedProperties1, pi->ModifiedProperties2);
  TRVParaInfoProperties mask = RVAllParaInfoProperties;
  if (!override_modified && pi) mask = mask - modified;
  const TRVParaInfoProperties done = CollectPara(para_style, mask);
  if (!pi) return;
  if (override_modified) {
    modified = modified - done;
    pi->ModifiedProperties1 = Para1(modified);
    pi->ModifiedProperties2 = Para2(modified);
    pi->StyleTemplateId = Id();
  }
  const TRVParaInfoProperties rest = RVAllParaInfoProperties - done - modified;
  if (rest.Empty()) return;
  TRVStyleTemplateCollection* c = Templates();
  if (c && c->normal_)
    c->normal_->CollectPara(para_style, rest);
  else if (c && c->Style() && c->Style()->ParaStyles()->Count() > 0)
    para_style->AssignProperties(c->Style()->ParaStyles()->Items(0), rest);
}

// ---- Collection --------------------------------------------------------------------------------

TRVStyleTemplateCollection::TRVStyleTemplateCollection(TRVStyle* style)
    : TCollection(ItemClass<TRVStyleTemplate>()), style_(style) {}

TRVStyleTemplateCollection::~TRVStyleTemplateCollection() {
  // The templates forget each other before they go.
  for (int32_t i = 0; i < Count(); ++i) {
    Items(i)->parent_ = nullptr;
    Items(i)->children_.clear();
  }
  normal_ = nullptr;
}

int32_t TRVStyleTemplateCollection::IndexOfId(TRVStyleTemplateId id) const {
  // Id() creates missing ids, so a search can assign ids to templates that had none. The first
  // match wins.
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i)->Id() == id) return i;
  return -1;
}

void TRVStyleTemplateCollection::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TRVStyleTemplateCollection*>(source))
    AssignEx(s, false);
  else
    TCollection::Assign(source);
}

void TRVStyleTemplateCollection::AssignEx(TRVStyleTemplateCollection* source, bool copy_ids) {
  if (source == this) return;
  Clear();
  for (int32_t i = 0; i < source->Count(); ++i) Add()->Assign(source->Items(i));
  if (copy_ids) {
    // Every id must be in place before the first parent is set, because SetParentId looks the
    // parent up by id and it may stand later in the list.
    for (int32_t i = 0; i < Count(); ++i) Items(i)->id_ = source->Items(i)->Id();
    for (int32_t i = 0; i < Count(); ++i) Items(i)->SetParentId(source->Items(i)->ParentId());
  } else {
    // The copies keep new ids of their own, so a parent is matched by its position in the source
    // instead of by id.
    for (int32_t i = 0; i < Count(); ++i)
      if (TRVStyleTemplate* p = source->Items(i)->Parent()) Items(i)->SetParentId(Items(p->Index())->Id());
  }
}

void TRVStyleTemplateCollection::ResetTextStyle(TCustomRVFontInfo* text_style, TCustomRVParaInfo* para_style) {
  if (normal_) {
    // Override mode makes the style take Normal's properties even over hand-made changes and carry
    // Normal's id.
    normal_->ApplyToTextStyle(text_style, para_style, true);
    return;
  }
  if (style_ && style_->TextStyles()->Count() > 0) text_style->Assign(style_->TextStyles()->Items(0));
  if (auto* fi = dynamic_cast<TFontInfo*>(text_style)) fi->ModifiedProperties = TRVFontInfoProperties();
  text_style->StyleTemplateId = -1;
}

void TRVStyleTemplateCollection::ResetParaStyle(TCustomRVParaInfo* para_style) {
  if (normal_) {
    normal_->ApplyToParaStyle(para_style, true);
    return;
  }
  if (style_ && style_->ParaStyles()->Count() > 0) para_style->Assign(style_->ParaStyles()->Items(0));
  if (auto* pi = dynamic_cast<TParaInfo*>(para_style)) {
    pi->ModifiedProperties1 = TRVParaInfoProperties1();
    pi->ModifiedProperties2 = TRVParaInfoProperties2();
  }
  // Set after the copy from style 0, so the style ends up linked to no template whatever the copy
  // brought with it.
  para_style->StyleTemplateId = -1;
}

void TRVStyleTemplateCollection::UpdateParentReferences() {
  for (int32_t i = 0; i < Count(); ++i) {
    TRVStyleTemplate* t = Items(i);
    // Unlinking first makes repeated calls harmless, as no child is listed twice. Circles are not
    // rejected here, which is why the walks up the chain guard against them.
    if (t->parent_) t->parent_->RemoveChild(t);
    t->parent_ = nullptr;
    if (t->parent_id_ <= 0) continue;
    const int32_t p = IndexOfId(t->parent_id_);
    if (p < 0) continue;
    t->parent_ = Items(p);
    Items(p)->AddChild(t);
  }
}

// ---- The style sheet's templates ---------------------------------------------------------------

TRVStyleTemplateCollection* TRVStyle::StyleTemplates() {
  // Created on first use with this sheet as its owner. The sheet keeps ownership, so callers must
  // not delete the returned pointer.
  if (!style_templates_) style_templates_ = std::make_shared<TRVStyleTemplateCollection>(this);
  return style_templates_.get();
}

}  // namespace pelvar
