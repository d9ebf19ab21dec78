// Benchmark of the XML reader and the JSON parser on documents given as
// files (run-xml-json-bench.sh generates them and times Python's pyexpat,
// xml.etree and json on the same files):
//   - the XML reader with an events object that only counts (no tree);
//   - LoadNOMTree building the whole tree, then freeing it;
//   - LoadJSON building the whole tree, then freeing it;
//   - ParseJSON with a loader that only counts (no tree);
//   - the heap alone (200,000 small blocks allocated and freed), which
//     bounds the tree figures under wine.
// Each figure is the median of several runs; the input is read into memory
// first. Usage: XmlJsonBench <runs> <xml file> <json file>
// Output lines "<name> <median ms> <MB/s>" for the script.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/JSON.h"
#include "common/NOMXML.h"
#include "common/Streams.h"
#include "bench/support/BenchTiming.h"

namespace {

using bench::MedianMs;

void Report(const char* name, double ms, size_t bytes) {
  std::printf("%-12s %10.1f %8.1f\n", name, ms, ms > 0 ? bytes / 1048576.0 / (ms / 1000) : 0.0);
  std::fflush(stdout);
}

std::string ReadWholeFile(const char* path) {
  std::string bytes;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

// Counts what the reader reports; builds nothing.
class TCountingEvents : public TUnserializeEvents {
 public:
  void Error(const std::wstring& text) override { LastError = text; }
  bool BeginElement(const std::wstring&) override { ++Elements; return true; }
  bool EndElement(const std::wstring&) override { return true; }
  bool Text(const std::wstring& text) override { Characters += text.size(); return true; }
  bool Attribute(const std::wstring&, const std::wstring& value) override {
    Characters += value.size();
    return true;
  }
  void SetPosition(int32_t*, int32_t*) override {}
  bool EndDocument() override { return true; }

  int64_t Elements = 0;
  int64_t Characters = 0;
  std::wstring LastError;
};

// Counts the values; builds nothing.
class TCountingLoader : public TJsonLoader {
 public:
  TObject* BeginObject(TObject*, int32_t) override { return this; }
  TObject* BeginArray(TObject*) override { return this; }
  TObject* BeginMember(TObject*, const std::string&, int32_t) override { return this; }
  void EndStruct(TObject*, TJSONStructKind) override {}
  void AbortStruct(TObject*, TJSONStructKind) override {}
  void Integer(TObject*, int64_t) override { ++Values; }
  void Double(TObject*, double) override { ++Values; }
  void Boolean(TObject*, bool) override { ++Values; }
  void String(TObject*, const std::string&) override { ++Values; }
  void Null(TObject*) override { ++Values; }
  void BadNumber(TObject*, const std::string&) override {}

  int64_t Values = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: XmlJsonBench <runs> <xml file> <json file>\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string xml = ReadWholeFile(argv[2]);
  const std::string json = ReadWholeFile(argv[3]);
  if (xml.empty() || json.empty()) {
    std::fprintf(stderr, "cannot read the input files\n");
    return 2;
  }
  TMemoryStream xmlStream;
  xmlStream.WriteBuffer(xml.data(), static_cast<int32_t>(xml.size()));

  bool failed = false;
  double events = MedianMs(runs, [&] {
    xmlStream.SetPosition(0);
    TCountingEvents counter;
    if (!ParseXMLStream(xmlStream, counter)) failed = true;
  });
  Report("xml-events", events, xml.size());
  double tree = MedianMs(runs, [&] {
    xmlStream.SetPosition(0);
    std::wstring error;
    std::unique_ptr<TNOMNode> root = LoadNOMTree(xmlStream, error, nullptr, 0, 0);
    if (!root) failed = true;
  });
  Report("xml-tree", tree, xml.size());
  double jsonTree = MedianMs(runs, [&] {
    std::unique_ptr<TJSONObject> root = LoadJSON(json);
    if (root->Count() == 0 && root->MemberCount() == 0) failed = true;
  });
  Report("json-tree", jsonTree, json.size());
  double jsonEvents = MedianMs(runs, [&] {
    TCountingLoader counter;
    if (!ParseJSON(json, counter)) failed = true;
  });
  Report("json-events", jsonEvents, json.size());
  // The heap's own speed, for reading the tree figures: 200,000 blocks of
  // 48 bytes allocated and freed.
  double heap = MedianMs(runs, [&] {
    std::vector<std::unique_ptr<char[]>> blocks(200000);
    for (auto& block : blocks) block.reset(new char[48]);
  });
  Report("heap-200k", heap, 0);
  if (failed) {
    std::fprintf(stderr, "a document did not parse\n");
    return 1;
  }
  return 0;
}
