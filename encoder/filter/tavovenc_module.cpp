// Entry points of libTavovenc.so and the byte counter the application binds
// by name.
#include "encoder/filter/movie_encoder_filter.h"
#include "media/registry/factory.h"

namespace {
CFactoryTemplate g_Templates[] = {
    {"Tavo Video Encoder", &CLSID_TavoVideoEncoder, CMovieEncoderFilter::CreateInstance, nullptr,
     &CMovieEncoderFilter::kSetup},
};
}  // namespace

PLUMTREE_FILTER_MODULE(g_Templates)

// Bytes in the movie file of the latest streaming run in this process,
// header included. The name has one r: that is how the application binds it.
extern "C" __attribute__((visibility("default"))) int32_t CurentSize() {
    return g_cbCurrent.load(std::memory_order_relaxed);
}
