// Entry points of the system filter library.
#include "media/filters/converters.h"
#include "media/filters/filter_guids.h"
#include "media/filters/media_source.h"
#include "media/filters/renderers.h"
#include "media/registry/factory.h"

using namespace media::filters;

// Each entry gives a filter's display name, its class id, the function that creates an instance
// and the setup data that describes its pins.
CFactoryTemplate g_Templates[] = {
    {"Media File Source", &CLSID_MediaFileSource, CMediaFileSource::CreateInstance, nullptr, &kMediaFileSourceSetup},
    {"Color Space Converter", &CLSID_ColourSpaceConverter, CColourConverter::CreateInstance, nullptr,
     &kColourConverterSetup},
    {"PCM", &CLSID_PcmConverter, CSoundConverter::CreatePcm, nullptr, &kPcmSetup},
    {"ACM Wrapper", &CLSID_AcmWrapper, CSoundConverter::CreateAcmWrapper, nullptr, &kAcmWrapperSetup},
    {"Video Renderer", &CLSID_VideoRenderer, CVideoRenderer::CreateInstance, nullptr, &kVideoRendererSetup},
    {"Audio Renderer", &CLSID_AudioRenderer, CAudioRenderer::CreateInstance, nullptr, &kAudioRendererSetup},
};

// The default file source: every extension no other source claims.
AMOVIESETUP_SOURCE g_Sources[] = {{&CLSID_MediaFileSource, "*"}};

// Hands both tables to the module macro, which builds the library's entry points from them.
PLUMTREE_FILTER_MODULE_WITH_SOURCES(g_Templates, g_Sources)
