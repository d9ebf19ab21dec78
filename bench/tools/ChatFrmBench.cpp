// Benchmark of the chat log window:
//   - RebuildView over 100,000 records with a word filter on (every record
//     is tested against the channel buttons, the nick and the words);
//   - 1,000 new lines fed at 1,000 lines per second into the shown window,
//     each line added and painted at once: the mean and the slowest time
//     per line, the adding alone, the same while the player looks at an
//     older row, and what one row-count change of the grid costs.
// Figures are printed as "<name> <ms> ms" (RebuildView: the median of
// several runs).
// Usage: ChatFrmBench <runs> <folder> [lines]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/BenchTiming.h"
#include "client/shell/ClientIni.h"
#include "client/tools/ChatFrm.h"
#include "platform/vcl/Forms.h"

namespace {

constexpr int Records = 100000;
int Lines = 1000;

void Report(const char* name, double ms) {
  std::printf("%s %.3f ms\n", name, ms);
  std::fflush(stdout);
}

std::unique_ptr<TChatRecord> MakeRecord(int i) {
  static const wchar_t* const texts[] = {
      L"\u041f\u0440\u0438\u0432\u0435\u0442 \u0432\u0441\u0435\u043c, \u043a\u0442\u043e "
      L"\u0438\u0434\u0451\u0442 \u0432 \u043f\u043e\u0434\u0437\u0435\u043c\u0435\u043b\u044c\u0435?",
      L"selling a sword +5 and a shield, whisper me",
      L"gathering at the gate in 5 minutes, bring potions and arrows for the long march north",
      L"ok",
  };
  auto record = std::make_unique<TChatRecord>();
  record->Assign(static_cast<uint32_t>(i + 1), 1700000000 + i * 3,
                 std::wstring(texts[i % 4]) + L" #" + std::to_wstring(i),
                 L"Wanderer" + std::to_wstring(i % 97), i % 5 ? L"" : L"Guard,Smith",
                 static_cast<TChatSendChannel>(i % ChatChannelCount));
  return record;
}

vcl::TComponentPtr<TChatForm> MakeWindow() {
  vcl::TComponentPtr<TChatForm> form(new TChatForm(nullptr));
  form->AfterConstruction();
  form->ShowMessageBox = [](const std::wstring&, const std::wstring&, unsigned) { return IDOK; };
  form->PlayerNick = [] { return std::wstring(L"Wanderer7"); };
  form->Setup(nullptr);
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ChatFrmBench <runs> <folder>\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  if (argc > 3) Lines = std::max(1, std::atoi(argv[3]));
  std::wstring folder(argv[2], argv[2] + std::char_traits<char>::length(argv[2]));
  SetClientIniFileForTests(folder + L"\\ChatFrmBench.ini");
  vcl::Application->Initialize();

  {
    auto form = MakeWindow();
    for (int i = 0; i < Records; ++i) form->AllRecords().Add(MakeRecord(i).release());
    form->FilterComboBox->SetText(L"sword shield");
    form->TextFilterSpeedButton->SetDown(true);
    form->TextFilterSpeedButtonClick(form->TextFilterSpeedButton);
    std::printf("shown-rows %d\n", form->ViewRecords().GetCount());
    Report("rebuild-100k-filtered", bench::MedianMs(runs, [&] { form->RebuildView(); }));
  }

  {
    auto form = MakeWindow();
    form->SetBounds(0, 0, 800, 400);
    form->Show();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    double total = 0, slowest = 0, adding = 0;
    for (int i = 0; i < Lines; ++i) {
      // One line per millisecond.
      const Clock::time_point due = start + std::chrono::milliseconds(i);
      while (Clock::now() < due) Sleep(0);
      const Clock::time_point before = Clock::now();
      form->AddChatRecord(MakeRecord(i));
      adding += std::chrono::duration<double, std::milli>(Clock::now() - before).count();
      UpdateWindow(form->Grid->Handle());
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
      total += ms;
      slowest = std::max(slowest, ms);
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Report("line-add-and-paint-mean", total / Lines);
    Report("line-add-and-paint-max", slowest);
    Report("line-add-only-mean", adding / Lines);
    Report("1000-lines-elapsed", elapsed);
    // The player looks at an older row: the view keeps its place.
    form->Grid->SetRow(0);
    double still = 0;
    for (int i = 0; i < Lines; ++i) {
      const Clock::time_point before = Clock::now();
      form->AddChatRecord(MakeRecord(Lines + i));
      UpdateWindow(form->Grid->Handle());
      still += std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    }
    Report("line-add-and-paint-not-following-mean", still / Lines);
    const Clock::time_point before = Clock::now();
    for (int i = 0; i < 100; ++i) form->Grid->SetRowCount(form->Grid->RowCount() + 1);
    Report("grid-row-count-change",
           std::chrono::duration<double, std::milli>(Clock::now() - before).count() / 100);
  }
  FreeClientIni();
  return 0;
}
