// graphinfo FILE: builds the graph that RenderFile makes for FILE and
// prints its filters, their pins and connections with media types, and
// the duration. Exit status 0 when the video reaches a video renderer,
// 1 when it does not (or the file cannot be rendered), 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"
#include "media/types/format.h"

namespace {

// Lowercases byte by byte. The cast to unsigned char keeps bytes above 127 from reaching
// std::tolower as negative values, which it does not accept.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// QueryFilterInfo hands back a counted reference to the graph in pGraph. It is released at once
// because only the name is kept. "?" stands in for a filter that will not report its info.
std::string FilterName(IBaseFilter* f) {
  FILTER_INFO info{};
  if (FAILED(f->QueryFilterInfo(&info))) return "?";
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// Works like FilterName for pins: the owning-filter reference in PIN_INFO is released and only the
// name is returned.
std::string PinName(IPin* p) {
  PIN_INFO info{};
  if (FAILED(p->QueryPinInfo(&info))) return "?";
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

// Unlike PinName, keeps the filter reference that QueryPinInfo put in PIN_INFO instead of
// releasing it, and returns it in a ComPtr. Returns null when the query fails.
ComPtr<IBaseFilter> PinFilter(IPin* p) {
  PIN_INFO info{};
  if (FAILED(p->QueryPinInfo(&info))) return nullptr;
  return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

// Known major types and subtypes get short names. Four-character codes are spelled out, and
// anything else falls back to the GUID text.
std::string TypeName(const GUID& g) {
  if (g == MEDIATYPE_Video) return "Video";
  if (g == MEDIATYPE_Audio) return "Audio";
  if (g == MEDIATYPE_Stream) return "Stream";
  if (g == MEDIASUBTYPE_RGB24) return "RGB24";
  if (g == MEDIASUBTYPE_RGB32) return "RGB32";
  if (g == MEDIASUBTYPE_RGB555) return "RGB555";
  if (g == MEDIASUBTYPE_RGB565) return "RGB565";
  if (g == MEDIASUBTYPE_PCM) return "PCM";
  if (g == plumtree::FourCCGuid(3)) return "IEEE float";
  // Four-character codes read as text.
  if (g == plumtree::FourCCGuid(g.Data1) && g.Data1 > 0xFFFF) {
    std::string s;
    // Data1 is read low byte first, so Data1 0x34333231 gives "1234". The Data1 > 0xFFFF test
    // keeps small numeric codes, whose upper bytes are zero, from being printed as control
    // characters.
    for (int i = 0; i < 4; ++i) s += static_cast<char>((g.Data1 >> (8 * i)) & 0xFF);
    return s;
  }
  return plumtree::GuidToString(g);
}

// Returns a one-line summary, then a second line indented under the pin line that holds the raw
// major and subtype GUIDs.
std::string Describe(const AM_MEDIA_TYPE& mt) {
  std::string s = TypeName(mt.majortype) + " " + TypeName(mt.subtype);
  char buf[160];
  // The size check ensures a whole VIDEOINFOHEADER is present before it is copied into a local and
  // read.
  if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER v;
    std::memcpy(&v, mt.pbFormat, sizeof v);
    std::snprintf(buf, sizeof buf, ", %dx%d, %d bits", static_cast<int>(v.bmiHeader.biWidth),
                  static_cast<int>(v.bmiHeader.biHeight), v.bmiHeader.biBitCount);
    s += buf;
    if (v.AvgTimePerFrame > 0) {
      // AvgTimePerFrame is in 100 ns units, so 400000 gives 1e7 / 400000 = 25.000 frames/s. A zero
      // or negative value skips the rate rather than dividing by it.
      std::snprintf(buf, sizeof buf, ", %.3f frames/s", 1e7 / static_cast<double>(v.AvgTimePerFrame));
      s += buf;
    }
  } else if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX) - 2) {
    // The size check allows a format two bytes shorter than WAVEFORMATEX, i.e. one without cbSize.
    // w starts zeroed and at most sizeof w bytes are copied, so a missing tail stays zero.
    WAVEFORMATEX w{};
    std::memcpy(&w, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof w));
    std::snprintf(buf, sizeof buf, ", %u Hz, %u channels, %u bits", static_cast<unsigned>(w.nSamplesPerSec),
                  w.nChannels, w.wBitsPerSample);
    s += buf;
  }
  return s + "\n        " + plumtree::GuidToString(mt.majortype) + " " + plumtree::GuidToString(mt.subtype);
}

// Collects filters one at a time until Next stops returning S_OK. If enumeration cannot start, the
// list is empty and no filters are printed.
std::vector<ComPtr<IBaseFilter>> Filters(IGraphBuilder* g) {
  std::vector<ComPtr<IBaseFilter>> out;
  ComPtr<IEnumFilters> e;
  if (FAILED(g->EnumFilters(e.Put()))) return out;
  ComPtr<IBaseFilter> f;
  while (e->Next(1, f.Put(), nullptr) == S_OK) out.push_back(f);
  return out;
}

// Same enumeration pattern as Filters, applied to the pins of one filter.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* f) {
  std::vector<ComPtr<IPin>> out;
  ComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(e.Put()))) return out;
  ComPtr<IPin> p;
  while (e->Next(1, p.Put(), nullptr) == S_OK) out.push_back(p);
  return out;
}

// Decided by name alone, case-insensitively: a name containing both "video" and "render", such as
// "Video Renderer", counts.
bool IsVideoRenderer(IBaseFilter* f) {
  std::string n = Lower(FilterName(f));
  return n.find("video") != std::string::npos && n.find("render") != std::string::npos;
}

// Follows video connections downstream from pin; true at a video renderer.
bool ReachesVideoRenderer(IPin* out, int depth = 0) {
  ComPtr<IPin> peer;
  // The depth cap of 32 ends the walk on cyclic or very long chains. An unconnected pin ends it
  // too.
  if (depth > 32 || FAILED(out->ConnectedTo(peer.Put()))) return false;
  AM_MEDIA_TYPE mt{};
  if (FAILED(out->ConnectionMediaType(&mt))) return false;
  // Only video connections are followed, so audio branches stop here. The media type is freed
  // before the early return.
  bool video = mt.majortype == MEDIATYPE_Video;
  FreeMediaType(mt);
  if (!video) return false;
  auto f = PinFilter(peer.Get());
  if (!f) return false;
  if (IsVideoRenderer(f.Get())) return true;
  // Tries each output pin of the downstream filter. One branch reaching a renderer is enough, for
  // example through a filter with several outputs.
  for (auto& p : Pins(f.Get())) {
    PIN_DIRECTION d;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == PINDIR_OUTPUT && ReachesVideoRenderer(p.Get(), depth + 1))
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument starting with '-' is rejected, which covers "-h" and a bare "-".
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: graphinfo FILE\n");
    return 2;
  }
  const char* path = argv[1];
  ComPtr<IGraphBuilder> graph;
  if (FAILED(plumtree::CreateFilterGraph(graph.Put()))) {
    std::fprintf(stderr, "graphinfo: cannot create a filter graph\n");
    return 1;
  }
  std::printf("File: %s\n", path);
  // A failed RenderFile is reported but is not fatal. Whatever partial graph it built is still
  // listed, and the verdict below sets the exit status.
  HRESULT hr = graph->RenderFile(path, nullptr);
  if (FAILED(hr)) std::printf("RenderFile failed: 0x%08X\n", static_cast<unsigned>(hr));

  auto pos = QueryAs<IMediaPosition>(graph.Get());
  double duration = 0;
  // The duration, in seconds, is printed only if the graph exposes IMediaPosition and answers.
  if (pos && SUCCEEDED(pos->get_Duration(&duration))) std::printf("Duration: %.3f s\n", duration);

  bool reached = false;
  for (auto& f : Filters(graph.Get())) {
    std::string vendor;
    std::printf("\nFilter: %s", FilterName(f.Get()).c_str());
    if (SUCCEEDED(f->QueryVendorInfo(&vendor)) && !vendor.empty()) std::printf("  (%s)", vendor.c_str());
    std::printf("\n");
    for (auto& p : Pins(f.Get())) {
      PIN_DIRECTION dir = PINDIR_INPUT;
      // If QueryDirection fails, dir keeps PINDIR_INPUT and the pin is listed as an input.
      p->QueryDirection(&dir);
      std::printf("  %s pin \"%s\"", dir == PINDIR_INPUT ? "input" : "output", PinName(p.Get()).c_str());
      ComPtr<IPin> peer;
      if (SUCCEEDED(p->ConnectedTo(peer.Put()))) {
        auto pf = PinFilter(peer.Get());
        std::printf(" %s \"%s\" of %s\n", dir == PINDIR_INPUT ? "from" : "to", PinName(peer.Get()).c_str(),
                    pf ? FilterName(pf.Get()).c_str() : "?");
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(p->ConnectionMediaType(&mt))) {
          std::printf("        %s\n", Describe(mt).c_str());
          FreeMediaType(mt);
        }
        // Every connected output pin of every filter is checked, so a renderer reached through any
        // branch sets reached.
        if (dir == PINDIR_OUTPUT && ReachesVideoRenderer(p.Get())) reached = true;
      } else {
        std::printf(" not connected\n");
      }
    }
  }
  std::printf("\n%s\n", reached ? "The video reaches a video renderer."
                                 : "The video reaches no video renderer: this file will not convert.");
  return reached ? 0 : 1;
}
