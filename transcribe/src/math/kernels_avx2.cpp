// The vectorised path for processors with AVX2, FMA and F16C; until its
// kernels land it runs the plain ones.
#include "kernels.h"

namespace transcribe_math::detail {

const Kernels& avx2_kernels() {
    static const Kernels kernels = plain_kernels();
    return kernels;
}

}  // namespace transcribe_math::detail
