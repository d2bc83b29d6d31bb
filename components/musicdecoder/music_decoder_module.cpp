// Entry points of libmusicdecoder.so; it reads every .qaf file.
#include "components/musicdecoder/music_decoder.h"
#include "media/registry/factory.h"

namespace {
CFactoryTemplate g_Templates[] = {
    {"Music Decoder", &CLSID_MusicDecoder, CMusicDecoder::CreateInstance, nullptr, &CMusicDecoder::kSetup},
};
AMOVIESETUP_SOURCE g_Sources[] = {{&CLSID_MusicDecoder, ".qaf"}};
}  // namespace

PLUMTREE_FILTER_MODULE_WITH_SOURCES(g_Templates, g_Sources)
