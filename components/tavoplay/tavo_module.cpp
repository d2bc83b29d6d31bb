// Entry points of libtavoplay.so: the three movie playback filters, and
// "Tavo Source" as the reader of every .qvf file.
#include "components/tavoplay/tavo_filters.h"
#include "media/registry/factory.h"

namespace {
CFactoryTemplate g_Templates[] = {
    {"Tavo Source", &CLSID_TavoSource, CTavoSource::CreateInstance, nullptr, &CTavoSource::kSetup},
    {"Tavo Splitter", &CLSID_TavoSplitter, CTavoSplitter::CreateInstance, nullptr, &CTavoSplitter::kSetup},
    {"Tavo Video Decoder", &CLSID_TavoVideoDecoder, CTavoVideoDecoder::CreateInstance, nullptr,
     &CTavoVideoDecoder::kSetup},
};
AMOVIESETUP_SOURCE g_Sources[] = {{&CLSID_TavoSource, ".qvf"}};
}  // namespace

PLUMTREE_FILTER_MODULE_WITH_SOURCES(g_Templates, g_Sources)
