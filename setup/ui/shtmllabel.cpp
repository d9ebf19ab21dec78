/*
 * Turns a small HTML dialect into a flat list of styled runs, wraps them into lines and paints,
 * hit-tests and copies them. SetText parses the source through the unserialize events, normalises
 * white space and lays out. Line elements refer to runs by index, so runs and lines have to be
 * replaced together. Hit testing maps a point to a run index, on which links, copy blocks, cursor
 * and hints all build. Layout needs a form and a width; until then the line list stays empty, and
 * the methods that need it try again.
 */
#include "setup/ui/shtmllabel.h"

#include <algorithm>
#include <climits>

#include "common/DebugUtil.h"
#include "common/Streams.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "common/si18n.h"
#include "setup/ui/sapplication.h"
#include "setup/ui/sclipboard.h"
#include "setup/ui/sinput.h"
#include "setup/ui/spopupmenu.h"

namespace {

const wchar_t* const LogTag = L"THtmlLabel";
constexpr uint8_t HandCursor = 22;

// Only these names end a run of text. Others are tracked on the stack but change nothing, so
// "x<foo>y</foo>z" stays one run "xyz".
bool IsRecognised(const std::wstring& name) {
  static const wchar_t* const names[] = {L"strong", L"b", L"i", L"u", L"br", L"a", L"boxed", L"copytoclipboard",
                                         L"externalelem"};
  for (const wchar_t* n : names)
    if (name == n) return true;
  return false;
}

void TrimLeadingSpaces(std::wstring& s) { s.erase(0, s.find_first_not_of(L' ') == std::wstring::npos ? s.size() : s.find_first_not_of(L' ')); }

void TrimTrailingSpaces(std::wstring& s) {
  size_t end = s.find_last_not_of(L' ');
  s.erase(end == std::wstring::npos ? 0 : end + 1);
}

std::wstring AttrValue(const TNOMNode& node, const wchar_t* name) {
  TNOMAttr* attr = node.FindAttr(name);
  return attr ? attr->Value : std::wstring();
}

int32_t TextWidth(TDrawingFont* font, const std::wstring& text) {
  if (!font || text.empty()) return 0;
  int32_t fit = 0;
  return font->MeasureLine(text, INT_MAX, fit);
}

bool HasAlpha(TBGRAColor color) { return (color >> 24) != 0; }

}  // namespace

// ---- THTMLUnserializeEvents

void THTMLUnserializeEvents::FlushText() {
  const std::wstring top = FStack.empty() ? std::wstring() : FStack.back()->Name;
  if (top == L"br" || (FText.empty() && top != L"externalelem")) return;
  THtmlLabel::TSimpleHtmlItem run;
  run.Text = FText;
  for (const auto& node : FStack) {
    const std::wstring& n = node->Name;
    if (n == L"strong") {
      run.Flags |= THtmlLabel::hfStrong;
    } else if (n == L"b") {
      run.Flags |= THtmlLabel::hfBold;
    } else if (n == L"i") {
      run.Flags |= THtmlLabel::hfItalic;
    } else if (n == L"u") {
      run.Flags |= THtmlLabel::hfUnderline;
    } else if (n == L"a") {
      run.Flags |= THtmlLabel::hfLink;
      run.LinkTarget = AttrValue(*node, L"href");
      run.Title = AttrValue(*node, L"title");
    } else if (n == L"copytoclipboard") {
      run.Flags |= THtmlLabel::hfCopy;
    } else if (n == L"boxed") {
      run.Flags |= THtmlLabel::hfBoxed;
    } else if (n == L"externalelem") {
      run.Flags |= THtmlLabel::hfExternal;
      TNOMAttr* ind = node->FindAttr(L"ind");
      run.ExternalIndex = ind ? ind->AsInteger() : 0;
    }
  }
  FRuns.push_back(std::move(run));
  FText.clear();
}

bool THTMLUnserializeEvents::BeginElement(const std::wstring& name) {
  std::wstring lower = LowerCaseText(name);
  bool recognised = IsRecognised(lower);
  if (recognised) FlushText();
  // A break becomes a run at once and is never pushed. It takes over only the copy flag, so that a
  // copy block continues across its line breaks.
  if (lower == L"br") {
    THtmlLabel::TSimpleHtmlItem run;
    run.Flags = THtmlLabel::hfBreak;
    for (const auto& node : FStack)
      if (node->Name == L"copytoclipboard") run.Flags |= THtmlLabel::hfCopy;
    FRuns.push_back(std::move(run));
    return true;
  }
  // Unrecognised elements are pushed too, so their attributes land on their own node and not on
  // the enclosing one.
  FStack.push_back(std::make_unique<TNOMNode>(lower));
  return true;
}

bool THTMLUnserializeEvents::Attribute(const std::wstring& name, const std::wstring& value) {
  if (FStack.empty()) return true;
  TNOMNode& top = *FStack.back();
  // A repeated attribute overwrites the earlier value. The values are read only when the text is
  // flushed, by which time they have all arrived.
  if (TNOMAttr* attr = top.FindAttr(name))
    attr->SetValue(value);
  else
    top.AddAttr(std::make_unique<TNOMAttr>(name, value, 0));
  return true;
}

bool THTMLUnserializeEvents::Text(const std::wstring& text) {
  FText += text;
  return true;
}

bool THTMLUnserializeEvents::EndElement(const std::wstring& name) {
  std::wstring lower = LowerCaseText(name);
  if (IsRecognised(lower)) FlushText();
  // Removes the innermost open element of that name, even from below others, which stay open. An
  // end without a matching start is ignored.
  for (size_t i = FStack.size(); i-- > 0;)
    if (FStack[i]->Name == lower) {
      FStack.erase(FStack.begin() + ptrdiff_t(i));
      break;
    }
  return true;
}

uint32_t THTMLUnserializeEvents::GetEntity(const std::wstring& name) {
  // The no-break space is not L' ', so trimming, collapsing and line breaking all leave it alone.
  if (name == L"nbsp") return 0xA0;
  if (name == L"ndash") return L'-';
  return TUnserializeEvents::GetEntity(name);
}

bool THTMLUnserializeEvents::EndDocument() {
  FlushText();
  return true;
}

// ---- THtmlLabel

THtmlLabel::THtmlLabel() = default;

THtmlLabel::~THtmlLabel() = default;

// One function shared by all labels. While it is empty, ShowCopyMenu uses its own menu or copies
// directly.
THtmlLabel::TCopyMenuShow& THtmlLabel::CopyMenuShower() {
  static TCopyMenuShow shower;
  return shower;
}

const TSkinClassRef& THtmlLabel::RequiredSkinClass() const { return SkinClassOf<THtmlLabelSkin>(); }

void THtmlLabel::SetText(const std::wstring& source) {
  if (source == Source) return;
  Source = source;
  Runs.clear();
  ForgetLayout();
  if (!Source.empty()) Parse();
  // The old index referred to the runs just replaced.
  HoveredRun = -1;
  Relayout();
  Invalidate();
}

void THtmlLabel::Parse() {
  std::wstring text = Source;
  // XML needs a single root element, so a fragment gets one.
  if (text.find(L"<html") == std::wstring::npos) text = L"<html>" + text + L"</html>";
  std::string bytes = "\xEF\xBB\xBF" + TextToUtf8(text);
  TMemoryStream stream;
  stream.Write(bytes.data(), int32_t(bytes.size()));
  // Writing left the position at the end; the parser has to start at the byte order mark.
  stream.Seek(0, soBeginning);
  THTMLUnserializeEvents events(Runs);
  events.LenientEntities = Tolerant ? 1 : 0;
  bool ok = false;
  try {
    ok = ParseXMLStream(stream, events);
  } catch (const std::exception& e) {
    GlobalDebug().Exception(&e, LogTag);
  }
  // A failed parse may already have delivered some runs. They are dropped, so the label shows
  // nothing rather than half a text.
  if (!ok) {
    Runs.clear();
    GlobalDebug().Error(L"Error in parsing html" + (events.LastError.empty() ? L"" : L": " + events.LastError),
                        LogTag);
    return;
  }
  NormaliseRuns();
}

// Collapses white space within each run and drops it at the start of the text and after a break: a
// first run "\n a \t b" becomes "a b". Spaces that meet across two runs are both kept, since each
// run is handled alone.
void THtmlLabel::NormaliseRuns() {
  for (size_t i = 0; i < Runs.size(); ++i) {
    std::wstring& t = Runs[i].Text;
    std::wstring out;
    out.reserve(t.size());
    for (wchar_t c : t) {
      if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
      if (c == L' ' && !out.empty() && out.back() == L' ') continue;
      out.push_back(c);
    }
    if (i == 0 || (Runs[i - 1].Flags & hfBreak)) TrimLeadingSpaces(out);
    t = std::move(out);
  }
}

std::wstring THtmlLabel::GetDisplayText() {
  // Layout may replace the text of an external run with an index message, so it goes first.
  if (Lines.empty()) Relayout();
  std::wstring text;
  for (const TSimpleHtmlItem& run : Runs) {
    text += run.Text;
    if (run.Flags & hfBreak) text += L"\r\n";
  }
  return text;
}

void THtmlLabel::GetContentSize(int32_t lineCount, TPoint& size) {
  if (Lines.empty()) Relayout();
  size = {0, 0};
  if (Lines.empty()) return;
  for (const TItemPos& line : Lines) size.x = std::max<int32_t>(size.x, line.Rect.right - line.Rect.left);
  size_t last = lineCount > 0 && size_t(lineCount) <= Lines.size() ? size_t(lineCount) - 1 : Lines.size() - 1;
  size.y = Lines[last].Rect.bottom - Lines.front().Rect.top;
}

void THtmlLabel::GetContentSizeF(TPointF& size) {
  TPoint px;
  GetContentSize(0, px);
  size = Form ? TPointF{Form->PixelsToLogical(px.x), Form->PixelsToLogical(px.y)} : TPointF{double(px.x), double(px.y)};
}

int32_t THtmlLabel::ItemAtPoint(TPoint point) {
  if (Lines.empty()) Relayout();
  for (const TItemPos& line : Lines) {
    const TRect& r = line.Rect;
    if (point.x < r.left || point.x >= r.right || point.y < r.top || point.y >= r.bottom) continue;
    // Walks the elements by width from the line's left edge. At distance 40 with widths 30 and 50,
    // the first leaves 10, which falls within the second.
    int32_t distance = point.x - r.left;
    for (const TElemData& e : line.Elements) {
      if (distance < e.Width) return e.Run;
      distance -= e.Width;
    }
    return -1;
  }
  return -1;
}

// Hides all external elements, since painting shows only those on visible lines, and checks their
// indexes so that layout and painting can use them unchecked. An index out of range or used twice
// turns its run into a message text, for good until the source is parsed again: index 3 with two
// elements gives "ExtVE index incorrect 3".
void THtmlLabel::Relayout() {
  Lines.clear();
  if (ExternalElements)
    for (TVisualElement* e : *ExternalElements) e->SetVisible(false);
  std::vector<int32_t> used;
  for (TSimpleHtmlItem& run : Runs) {
    if (!(run.Flags & hfExternal)) continue;
    int32_t index = run.ExternalIndex;
    if (!ExternalElements || index < 0 || index >= int32_t(ExternalElements->size())) {
      run.Flags &= uint16_t(~hfExternal);
      run.Text = L"ExtVE index incorrect " + std::to_wstring(index);
    } else if (std::find(used.begin(), used.end(), index) != used.end()) {
      run.Flags &= uint16_t(~hfExternal);
      run.Text = L"ExtVE index reused " + std::to_wstring(index);
    } else {
      used.push_back(index);
    }
  }
  if (!Source.empty() && !Runs.empty() && GetWidthPx() != 0 && Form) LayoutLines();
}

TDrawingFont* THtmlLabel::NormalFont() { return Form ? Form->GetSkinFont(HtmlSkin().NormalFont) : nullptr; }

// The link font wins over strong, and strong over bold and italic, which are derived from the
// normal font and can combine. A font that can't be had falls back to a later choice, at last to
// the normal font. Needs a form; Relayout and Paint check for one first.
TDrawingFont* THtmlLabel::RunFont(const TSimpleHtmlItem& run) {
  THtmlLabelSkin& s = HtmlSkin();
  TDrawingFont* normal = NormalFont();
  if ((run.Flags & hfLink) && !s.LinkFont.Spec.empty())
    if (TDrawingFont* link = Form->GetSkinFont(s.LinkFont)) return link;
  if (run.Flags & hfStrong) {
    TDrawingFont* bold = Form->GetSkinFont(s.BoldFont);
    return bold ? bold : normal;
  }
  if ((run.Flags & (hfBold | hfItalic)) && normal && FontsLibrary()) {
    TRasterFontParams params = normal->Params;
    if (run.Flags & hfBold) params.Bold = true;
    if (run.Flags & hfItalic) params.Italic = true;
    if (TDrawingFont* derived = FontsLibrary()->GetFontByParams(params)) return derived;
  }
  return normal;
}

// Fills one line at a time: i is the current run, x and y the pen, and pieces what the open line
// holds so far. Text that doesn't fit goes to remainder, which makes the loop close the line and
// start the next with it.
void THtmlLabel::LayoutLines() {
  THtmlLabelSkin& s = HtmlSkin();
  const bool singleLine = (s.TextFlags & tfSingleLine) != 0;
  TRect box = BoundsRect;
  TDrawingFont* normal = NormalFont();
  const int32_t h0 = Form->GetSkinLength(s.FixedLineHeight);
  const int32_t count = int32_t(Runs.size());
  int32_t x = box.left, y = box.top, i = 0;
  // remainder: the rest of a run cut at this line's end; startText: that
  // rest as the text the next line starts run i with.
  std::wstring remainder, startText;
  bool breakRequest = false;
  std::vector<TElemExtData> pieces;

  // Ends the open line and moves to the next. Pieces share the deepest baseline: with baselines 12
  // and 16 the first is drawn 4 lower. A fixed line height changes only the step to the next line,
  // not the line's rectangle, and a line wider than the box is not shifted.
  auto closeLine = [&]() {
    TItemPos line;
    int32_t h = normal ? normal->LineHeight : 0, baseline = 0;
    for (const TElemExtData& p : pieces) {
      h = std::max(h, p.LineHeight);
      baseline = std::max(baseline, p.Baseline);
    }
    line.Rect = {box.left, y, x, y + h};
    line.FirstRun = pieces.empty() ? i : pieces.front().Run;
    for (const TElemExtData& p : pieces) line.Elements.push_back({p.Width, baseline - p.Baseline, p.Text, p.Run});
    int32_t free = (box.right - box.left) - (x - box.left);
    int32_t shift = (s.TextFlags & tfRight) ? free : (s.TextFlags & tfHCenter) ? free / 2 : 0;
    if (shift > 0) OffsetRect(&line.Rect, shift, 0);
    Lines.push_back(std::move(line));
    pieces.clear();
    y += h0 > 0 ? h0 : h;
    x = box.left;
    TrimLeadingSpaces(remainder);
    startText = std::move(remainder);
    remainder.clear();
    // Without leftover text or a break request, run i is done or was the break itself. A remainder
    // of only spaces also ends up here, which stepBack uses to mean "go on with the next run".
    if (startText.empty() && !breakRequest) ++i;
    breakRequest = false;
  };

  // Called when a run has no place to break before the line is full. The word may have begun in an
  // earlier run, as in "foo<b>bar</b>", so this looks backwards through the placed pieces for the
  // last space. Pieces without one are taken off and laid out again on the next line; the line's
  // only piece stays, so that the line isn't left empty.
  auto stepBack = [&]() {
    remainder.clear();
    while (!pieces.empty()) {
      TElemExtData& last = pieces.back();
      i = last.Run;
      const std::wstring sText = last.Text;
      size_t space = sText.rfind(L' ');
      size_t p = space == std::wstring::npos ? 0 : space + 1;  // 1-based
      if (!sText.empty() && p == sText.size()) {
        remainder = L" ";
        return;
      }
      // In "one two" p is 4: "one" stays, and " two" starts the next line from the same run.
      if (p > 1) {
        last.Text = sText.substr(0, p - 1);
        int32_t width = TextWidth(last.Font, last.Text);
        x += width - last.Width;
        last.Width = width;
        remainder = sText.substr(p - 1);
        return;
      }
      if (pieces.size() == 1) {
        remainder = L" ";
        return;
      }
      x -= last.Width;
      pieces.pop_back();
    }
    breakRequest = true;
  };

  // Runs up to count inclusive, as the last line is closed there. Text ending in a break therefore
  // gets an empty last line: "a" and a break close lines at i = 1 and i = 2.
  while (i <= count) {
    if (breakRequest || i >= count || (Runs[size_t(i)].Flags & hfBreak) || !remainder.empty()) {
      closeLine();
      continue;
    }
    TSimpleHtmlItem& run = Runs[size_t(i)];
    if (run.Flags & hfExternal) {
      TVisualElement* e = (*ExternalElements)[size_t(run.ExternalIndex)];
      int32_t w = e->GetWidthPx(), h = e->GetHeightPx();
      // Wraps only when something is already on the line; an element wider than the box would
      // otherwise be put off forever.
      if (!singleLine && x > box.left && x + w > box.right) {
        breakRequest = true;
        continue;
      }
      // Baseline and line height are both the element's height, so its bottom stands on the text's
      // baseline.
      pieces.push_back({w, h, L"", h, i, nullptr});
      x += w;
      ++i;
      continue;
    }
    TDrawingFont* font = RunFont(run);
    std::wstring t = startText.empty() ? run.Text : startText;
    startText.clear();
    if (x == box.left) TrimLeadingSpaces(t);
    if (t.empty() || !font) {
      ++i;
      continue;
    }
    // What one line can hold is measured, not the whole rest of the run (a
    // long text without spaces was measured whole for each of its lines):
    // a head of the text, twice as long while all of it fits.
    std::wstring_view head;
    int32_t f = 0;
    // With 100 pixels of room the first probe is 101 / 2 + 8 = 58 characters, then 116. f is used
    // as the 1-based position of the first character that doesn't fit, so a value within the head
    // ends the search and one past the text means all of it fits.
    for (size_t probe = size_t(std::max<int32_t>(box.right - x + 1, 1)) / 2 + 8;; probe *= 2) {
      head = std::wstring_view(t).substr(0, probe);
      font->MeasureLine(head, box.right - x + 1, f);
      if (head.size() == t.size() || f <= int32_t(head.size())) break;
    }
    // Not even one character fits on an empty line. The box is widened to that character for the
    // rest of the layout, so that each pass places something and the loop ends.
    if (f <= 1 && x == box.left) {
      int32_t firstWidth = TextWidth(font, t.substr(0, 1));
      box.right = box.left + firstWidth;
      f = 2;
    }
    const int32_t length = int32_t(t.size());
    int32_t n;
    int32_t fitWidth = -1;
    if (f > length || singleLine) {
      n = f;
      // A single line keeps its whole text, but the piece counts only the width that fits.
      if (singleLine && f <= length) {
        int32_t dummy;
        fitWidth = font->MeasureLine(head, box.right - x + 1, dummy);
      }
    } else {
      // Breaks after the last space that fits. In "hello world" with f = 9, 8 characters fit and
      // the space is the 6th, so "hello" stays and "world" moves on. Without a space, an empty
      // line cuts the word at n, while a started line sets n to 0 and steps back.
      n = f - 1;
      int32_t space = 0;
      for (int32_t k = std::min(n, length); k >= 1; --k)
        if (t[size_t(k - 1)] == L' ') {
          space = k;
          break;
        }
      if (space > 0 || x > box.left) n = space;
      remainder = t.substr(size_t(n));
      t.resize(size_t(n));
      TrimTrailingSpaces(t);
    }
    if (n != 0) {
      int32_t width = fitWidth >= 0 ? fitWidth : TextWidth(font, t);
      pieces.push_back({width, font->Baseline, t, font->LineHeight, i, font});
      x += width;
      TrimLeadingSpaces(remainder);
      // If only spaces were left over, the run is finished and the line stays open for the next
      // one.
      if (remainder.empty()) ++i;
    } else {
      stepBack();
    }
  }
  if (singleLine && Lines.size() > 1) Lines.resize(1);
  // Text that reaches or passes the bottom stays at the top. With 40 pixels free, bottom alignment
  // moves all lines down by 40 and centring by 20.
  if (!Lines.empty() && Lines.back().Rect.bottom < box.bottom) {
    int32_t free = box.bottom - Lines.back().Rect.bottom;
    int32_t dy = (s.TextFlags & tfBottom) ? free : (s.TextFlags & tfVCenter) ? free / 2 : 0;
    if (dy) for (TItemPos& line : Lines) OffsetRect(&line.Rect, 0, dy);
  }
}

void THtmlLabel::ChangeScale(int32_t oldDpi) {
  TBaseLabel::ChangeScale(oldDpi);
  Relayout();
}

void THtmlLabel::SkinChanged() {
  TBaseLabel::SkinChanged();
  Relayout();
}

void THtmlLabel::SetBoundsPx(const TRect& rect) {
  // Line rectangles use the same coordinates as BoundsRect, so even a plain move needs a new
  // layout.
  if (EqualRect(&rect, &BoundsRect)) return;
  TBaseLabel::SetBoundsPx(rect);
  Relayout();
}

// True when both runs and all those between them are marked for copying. An index of -1, for no
// run, gives false.
bool THtmlLabel::InSameCopyBlock(int32_t a, int32_t b) const {
  if (a < 0 || b < 0 || a >= int32_t(Runs.size()) || b >= int32_t(Runs.size())) return false;
  for (int32_t k = std::min(a, b); k <= std::max(a, b); ++k)
    if (!(Runs[size_t(k)].Flags & hfCopy)) return false;
  return true;
}

// Grows from the given run in both directions until a run without the copy flag, so a click
// anywhere in the block yields all of it. Breaks inside it become CR LF.
std::wstring THtmlLabel::CollectCopyBlock(int32_t run) const {
  if (run < 0 || run >= int32_t(Runs.size()) || !(Runs[size_t(run)].Flags & hfCopy)) return std::wstring();
  int32_t first = run, last = run;
  while (first > 0 && (Runs[size_t(first - 1)].Flags & hfCopy)) --first;
  while (last + 1 < int32_t(Runs.size()) && (Runs[size_t(last + 1)].Flags & hfCopy)) ++last;
  std::wstring text;
  for (int32_t k = first; k <= last; ++k) {
    text += Runs[size_t(k)].Text;
    if (Runs[size_t(k)].Flags & hfBreak) text += L"\r\n";
  }
  return text;
}

bool THtmlLabel::CopyBlock(int32_t run) {
  std::wstring text = CollectCopyBlock(run);
  return !text.empty() && TClipboardData::CopyTextToClipboard(text);
}

void THtmlLabel::ShowCopyMenu(TPoint point, const std::wstring& text) {
  // Kept in a member because the menu item's handler runs after this call has returned.
  CopyText = text;
  if (CopyMenuShower()) {
    CopyMenuShower()(*this, point, text);
    return;
  }
  TForm* owner = Form ? dynamic_cast<TForm*>(Form) : nullptr;
  if (!owner) {
    TClipboardData::CopyTextToClipboard(text);
    return;
  }
  CopyMenu.reset();
  CopyMenu = std::make_unique<TPopupMenu>();
  // The menu stays until the next copy click or the label's end: freeing it
  // inside its own click event would free the running event.
  CopyMenu->AddItem(SI18NText(51), [this](TMenuItem&) { TClipboardData::CopyTextToClipboard(CopyText); });
  PopupMenu(owner, *CopyMenu, {point.x, point.y, point.x, point.y}, pmBeside);
}

void THtmlLabel::LinkClicked(int32_t run) {
  if (run < 0 || run >= int32_t(Runs.size())) return;
  // Copied, since the handler may set a new text and so destroy the run. A handler that returns
  // true keeps the URL from being opened.
  const std::wstring target = Runs[size_t(run)].LinkTarget;
  bool handled = OnLink && OnLink(*this, target);
  if (!handled && Application()) Application()->OpenUrl(target, true);
  if (OnAfterLink) OnAfterLink(*this);
}

void THtmlLabel::MouseDown(TPoint point, const TMouseRecord& rec) {
  int32_t run = rec.Button == 1 ? ItemAtPoint(point) : -1;
  // A link inside a copy block acts as a link. Both kinds of click end here and don't reach the
  // base class.
  if (run >= 0 && (Runs[size_t(run)].Flags & hfLink)) {
    LinkClicked(run);
    return;
  }
  if (run >= 0 && (Runs[size_t(run)].Flags & hfCopy)) {
    std::wstring text = CollectCopyBlock(run);
    if (!text.empty()) {
      ShowCopyMenu(point, text);
      return;
    }
  }
  TBaseLabel::MouseDown(point, rec);
}

void THtmlLabel::MouseMove(TPoint point, const TMouseRecord& rec) {
  TBaseLabel::MouseMove(point, rec);
  int32_t run = ItemAtPoint(point);
  // Leaving all runs gives -1, which also counts as a change and removes the highlight.
  if (run != HoveredRun) {
    HoveredRun = run;
    Invalidate();
  }
}

void THtmlLabel::HotChanged() {
  TBaseLabel::HotChanged();
  Invalidate();
}

// Only points on a run belong to the label, not the free space beside the text. It also stores the
// cursor that GetCursorIndex returns.
bool THtmlLabel::ContainsPoint(TPoint point) {
  int32_t run = ItemAtPoint(point);
  if (run < 0) return false;
  if (Runs[size_t(run)].Flags & (hfLink | hfCopy))
    Cursor = HandCursor;
  else
    Cursor = TVisualElement::GetCursorIndex();
  return true;
}

uint8_t THtmlLabel::GetCursorIndex() { return Cursor; }

bool THtmlLabel::AcceptsMouseAt(TPoint point) {
  // A label that lets the mouse through still takes it over links, but not over copy blocks.
  if (MouseTransparent) {
    int32_t run = ItemAtPoint(point);
    return run >= 0 && (Runs[size_t(run)].Flags & hfLink);
  }
  return TBaseLabel::AcceptsMouseAt(point);
}

// The title of the run under the cursor comes before the label's own hint. HasHint looks up the
// same run, and the two have to agree: the hint control picks the element by HasHint and then asks
// it for the text.
void THtmlLabel::GetHintText(std::wstring& text) {
  TInputForm* input = InputFormOf(*this);
  int32_t run = input ? ItemAtPoint(input->GetCursorClientPos()) : -1;
  if (run >= 0 && !Runs[size_t(run)].Title.empty()) {
    text = Runs[size_t(run)].Title;
    return;
  }
  TBaseLabel::GetHintText(text);
}

bool THtmlLabel::HasHint() {
  if (TBaseLabel::HasHint()) return true;
  TInputForm* input = InputFormOf(*this);
  int32_t run = input ? ItemAtPoint(input->GetCursorClientPos()) : -1;
  return run >= 0 && !Runs[size_t(run)].Title.empty();
}

void THtmlLabel::Paint() {
  TImage* buffer = Form ? Form->BackBuffer() : nullptr;
  if (!buffer) return;
  if (Lines.empty() && !Source.empty()) Relayout();
  TRect saved = buffer->ClipRect, clip;
  // Without overlap the clip becomes empty, so nothing is drawn outside the label.
  if (!IntersectRect(&clip, &saved, &BoundsRect)) clip = {0, 0, 0, 0};
  buffer->ClipRect = clip;
  for (size_t l = 0; l < Lines.size(); ++l) {
    const TItemPos& line = Lines[l];
    bool outside = line.Rect.top >= BoundsRect.bottom || line.Rect.bottom < BoundsRect.top;
    if (outside) {
      // PaintElement is what shows external elements, so a skipped line has to hide its own.
      for (const TElemData& e : line.Elements)
        if (Runs[size_t(e.Run)].Flags & hfExternal) (*ExternalElements)[size_t(Runs[size_t(e.Run)].ExternalIndex)]->SetVisible(false);
      continue;
    }
    TRect r = line.Rect;
    for (size_t k = 0; k < line.Elements.size() && r.left < line.Rect.right; ++k) {
      PaintElement(*buffer, l, k, r);
      r.left += line.Elements[k].Width;
    }
  }
  buffer->ClipRect = saved;
}

void THtmlLabel::PaintElement(TImage& buffer, size_t lineIndex, size_t element, TRect& r) {
  const TItemPos& line = Lines[lineIndex];
  const TElemData& e = line.Elements[element];
  const TSimpleHtmlItem& run = Runs[size_t(e.Run)];
  THtmlLabelSkin& s = HtmlSkin();
  const int32_t top = line.Rect.top + e.Offset;
  if (run.Flags & hfExternal) {
    TVisualElement* ext = (*ExternalElements)[size_t(run.ExternalIndex)];
    // External elements get their position here, during painting, and keep their own size.
    ext->SetBoundsPx({r.left, top, r.left + ext->GetWidthPx(), top + ext->GetHeightPx()});
    ext->SetVisible(true);
    return;
  }
  TDrawingFont* font = RunFont(run);
  if (!font) return;
  // Later choices override earlier ones: strong or normal, then the link colours, then the
  // disabled colour. A hover or disabled colour with zero alpha counts as not set.
  TBGRAColor color = (run.Flags & hfStrong) ? s.BoldColor : s.NormalColor;
  uint16_t flags = uint16_t((s.TextFlags & tfEllipsis) | 0x49);
  if (run.Flags & hfUnderline) flags |= tfUnderline;
  const bool hot = IsHotElement();
  if (run.Flags & hfLink) {
    color = hot && HoveredRun == e.Run && HasAlpha(s.LinkHoverColor) ? s.LinkHoverColor : s.LinkColor;
    if (s.LinkFont.Spec.empty()) flags |= tfUnderline;
  }
  // Pointing at one run underlines its whole copy block, which is what a click would copy.
  if ((run.Flags & hfCopy) && hot && InSameCopyBlock(HoveredRun, e.Run)) flags |= tfUnderline;
  if (HasAlpha(s.DisabledColor) && !GetEnabled()) color = s.DisabledColor;
  if (run.Flags & hfBoxed) {
    TCanvas canvas(&buffer);
    float left = float(r.left), right = float(r.left + e.Width);
    // The box is mirrored by hand. In a form 800 wide, an element from 10 to 60 gets a box from
    // 739 to 789.
    if (Form->RightToLeft) {
      float width = float(Form->FormElement().GetWidthPx() - 1);
      left = width - float(r.left + e.Width);
      right = width - float(r.left);
    }
    canvas.FillRoundRectInset(s.BoxColor, left, float(top), right, float(line.Rect.bottom),
                              float(Form->GetSkinLength(s.BoxRadius)), 0);
  }
  std::wstring text = e.Text;
  bool lastOfLine = element + 1 == line.Elements.size();
  // True when the following line would start below the label, or when a single line is too wide.
  // With a bottom of 50, a next line at 48 and an offset of 4 give 52, so this line's last element
  // gets the ellipsis.
  bool nextBelow = lineIndex + 1 < Lines.size() ? Lines[lineIndex + 1].Rect.top + e.Offset >= BoundsRect.bottom
                                                : (s.TextFlags & tfSingleLine) && line.Rect.right > BoundsRect.right;
  if ((s.TextFlags & tfEllipsis) && lastOfLine && nextBelow) {
    text += L"\u2026";
  } else {
    flags &= uint16_t(~tfEllipsis);
  }
  // Reaches to the end of the line rather than of the element, so the added ellipsis is not held
  // to the element's measured width.
  TRect target{r.left, top, r.right, line.Rect.bottom};
  font->DrawText(buffer, target, color, text, flags);
}
