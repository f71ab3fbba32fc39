// Reading and answering message boxes. A box is read through its window
// texts with time limits, so a hung owner cannot hang the helper, and only
// once it is visible and has looked the same for a while: a box caught
// while it is being built is hidden and has no caption or text yet.

#include "tools/keshrun/BoxAnswerer.h"

#include <string.h>

#include "tools/keshrun/BoxPicture.h"
#include "tools/keshrun/WideText.h"

namespace {

constexpr DWORD StableMilliseconds = 60;
constexpr UINT ReadLimitMilliseconds = 1000;

const TButton Buttons[] = {{IDOK, "ok"},         {IDCANCEL, "cancel"},   {IDABORT, "abort"},
                           {IDRETRY, "retry"},   {IDIGNORE, "ignore"},   {IDYES, "yes"},
                           {IDNO, "no"},         {IDTRYAGAIN, "tryagain"}, {IDCONTINUE, "continue"},
                           {IDHELP, "help"}};

bool ReadWindowText(HWND window, std::string& text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                           ReadLimitMilliseconds, &length))
    return false;
  std::vector<char> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, WPARAM(buffer.size()), LPARAM(buffer.data()),
                           SMTO_ABORTIFHUNG, ReadLimitMilliseconds, &copied))
    return false;
  text.assign(buffer.data(), copied);
  return true;
}

bool ReadWideWindowText(HWND window, std::wstring& text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                           ReadLimitMilliseconds, &length))
    return false;
  std::vector<wchar_t> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, WPARAM(buffer.size()), LPARAM(buffer.data()),
                           SMTO_ABORTIFHUNG, ReadLimitMilliseconds, &copied))
    return false;
  text.assign(buffer.data(), copied);
  return true;
}

bool ReadBox(HWND box, TBoxReading& reading) {
  reading = TBoxReading();
  reading.Visible = IsWindowVisible(box) != FALSE;
  // The caption is the window's own text, which GetWindowText reads
  // without sending the owner a message.
  char caption[4096];
  const int length = GetWindowTextA(box, caption, sizeof caption);
  reading.Caption.assign(caption, length > 0 ? length : 0);
  wchar_t wideCaption[4096];
  const int wideLength = GetWindowTextW(box, wideCaption, 4096);
  reading.WideCaption.assign(wideCaption, wideLength > 0 ? wideLength : 0);
  // A message box's text is a static control, and dialogs give static
  // controls the id -1, which GetDlgItem takes as the 16-bit 0xFFFF.
  HWND textControl = GetDlgItem(box, 0xFFFF);
  if (textControl && (!ReadWindowText(textControl, reading.Text) ||
                      !ReadWideWindowText(textControl, reading.WideText)))
    return false;
  // Wine keeps the buttons a box does not use, hidden; Windows never makes them.
  for (const TButton& button : Buttons) {
    HWND control = GetDlgItem(box, button.Id);
    if (control && IsWindowVisible(control)) reading.Buttons.push_back(&button);
  }
  return true;
}

}  // namespace

bool TBoxReading::operator==(const TBoxReading& other) const {
  return Caption == other.Caption && Text == other.Text && WideCaption == other.WideCaption &&
         WideText == other.WideText && Buttons == other.Buttons && Visible == other.Visible;
}

void TBoxAnswerer::Sweep() {
  for (TWatchedBox& box : Boxes_) box.Seen = false;
  EnumWindows(Visit, LPARAM(this));
  for (size_t i = 0; i < Boxes_.size();) {
    if (!Boxes_[i].Seen) {
      Boxes_.erase(Boxes_.begin() + long(i));
    } else {
      ++i;
    }
  }
}

void TBoxAnswerer::LogPending() const {
  for (const TWatchedBox& box : Boxes_)
    if (!box.Answered) Log_.Pending(box.Reading.Caption, box.Reading.Text, box.Reading.Visible);
}

BOOL CALLBACK TBoxAnswerer::Visit(HWND window, LPARAM self) {
  char className[64];
  if (GetClassNameA(window, className, sizeof className) && strcmp(className, "#32770") == 0)
    reinterpret_cast<TBoxAnswerer*>(self)->Watch(window);
  return TRUE;
}

// Boxes of other runs in the same prefix are theirs to answer. A process
// id is asked about once: it cannot leave the job, and a reused id would
// belong to a process that started after the tree's own.
bool TBoxAnswerer::InTree(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  const auto known = Members_.find(process);
  if (known != Members_.end()) return known->second;
  TUniqueKernelHandle handle(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process));
  BOOL member = FALSE;
  // Wine wants PROCESS_QUERY_INFORMATION here; the limited right fails
  // with ERROR_ACCESS_DENIED.
  if (!handle.Valid() || !IsProcessInJob(handle.Get(), Tree_, &member)) return false;
  Members_[process] = member != FALSE;
  return member != FALSE;
}

void TBoxAnswerer::Watch(HWND window) {
  auto found = Boxes_.begin();
  while (found != Boxes_.end() && found->Window != window) ++found;
  if (found == Boxes_.end()) {
    if (!InTree(window)) return;
    Boxes_.push_back(TWatchedBox{window, TBoxReading(), GetTickCount()});
    found = Boxes_.end() - 1;
    ReadBox(window, found->Reading);
  }
  TWatchedBox& box = *found;
  box.Seen = true;
  if (box.Answered) return;
  TBoxReading reading;
  if (!ReadBox(window, reading)) return;
  if (!(reading == box.Reading)) {
    box.Reading = reading;
    box.StableSince = GetTickCount();
    return;
  }
  if (reading.Visible && GetTickCount() - box.StableSince >= StableMilliseconds) Answer(box);
}

std::string TBoxAnswerer::AnswerFor(const TBoxReading& reading) {
  if (NextAnswer_ < Job_.Answers.size()) return Job_.Answers[NextAnswer_++];
  if (!Job_.QuestionAnswer.empty() && reading.Buttons.size() > 1) return Job_.QuestionAnswer;
  if (Job_.DefaultAnswer == OnlyButtonAnswer && reading.Buttons.size() == 1) return reading.Buttons[0]->Name;
  return Job_.DefaultAnswer;
}

void TBoxAnswerer::Answer(TWatchedBox& box) {
  const std::string answer = AnswerFor(box.Reading);
  const TButton* chosen = nullptr;
  TLoggedBox logged;
  for (const TButton* button : box.Reading.Buttons) {
    if (answer == button->Name) chosen = button;
    logged.Buttons.push_back(button->Name);
  }
  DWORD process = 0;
  GetWindowThreadProcessId(box.Window, &process);
  logged.Process = process;
  logged.Caption = box.Reading.Caption;
  logged.Text = box.Reading.Text;
  logged.CaptionUtf8 = Utf8OfWide(box.Reading.WideCaption);
  logged.TextUtf8 = Utf8OfWide(box.Reading.WideText);
  logged.Answer = answer;
  logged.Clicked = chosen != nullptr;
  std::optional<TLoggedPicture> picture;
  if (!Job_.PicturesFolder.empty()) picture = Picture(box);
  Log_.Box(logged, picture);
  if (chosen)
    PostMessageA(box.Window, WM_COMMAND, MAKEWPARAM(chosen->Id, BN_CLICKED),
                 LPARAM(GetDlgItem(box.Window, chosen->Id)));
  // A box without the asked-for button means another box was expected:
  // the run ends at once rather than at the timeout.
  if (!chosen && answer != NoAnswer) Unanswerable_ = true;
  box.Answered = true;
}

// Taken while the box is still up, before it is answered: the picture's
// name and size, or the error that prevented it.
TLoggedPicture TBoxAnswerer::Picture(const TWatchedBox& box) {
  TBoxPicture picture;
  const std::string name = "box-" + std::to_string(++Pictures_) + ".raw";
  DWORD error = TakeBoxPicture(box.Window, picture);
  if (error == NO_ERROR) error = WriteBoxPicture(picture, Job_.PicturesFolder + "\\" + name);
  if (error != NO_ERROR) return TLoggedPicture{"", 0, 0, error};
  return TLoggedPicture{name, uint32_t(picture.Width), uint32_t(picture.Height), NO_ERROR};
}
