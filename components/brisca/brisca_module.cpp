// Entry points of libbrisca.so, and the byte counter the application reads.
#include "components/brisca/brisca_filter.h"
#include "media/registry/factory.h"

namespace {
CFactoryTemplate g_Templates[] = {
    {"Brisca", &CLSID_Brisca, CBriscaFilter::CreateInstance, nullptr, &CBriscaFilter::kSetup},
};
}  // namespace

PLUMTREE_FILTER_MODULE(g_Templates)

// Bytes written so far to the current sound file (32-bit signed).
extern "C" __attribute__((visibility("default"))) int32_t CurrentSize() {
    return brisca::CurrentSizeCounter();
}
