#include "core/noise/fftplans.h"

#include <map>
#include <mutex>

namespace fftplans {

fftw_plan realForward(int length) {
    static std::mutex mutex;
    static std::map<int, fftw_plan> plans;
    std::lock_guard lock(mutex);
    auto found = plans.find(length);
    if (found != plans.end())
        return found->second;
    // Planned on arrays of its own: measuring overwrites them.
    FftwArray<double> in{size_t(length)};
    FftwArray<fftw_complex> out{size_t(length) / 2 + 1};
    const fftw_plan plan = fftw_plan_dft_r2c_1d(length, in.data(), out.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    plans.emplace(length, plan);
    return plan;
}

fftwf_plan realForwardSingle(int length) {
    static std::mutex mutex;
    static std::map<int, fftwf_plan> plans;
    std::lock_guard lock(mutex);
    auto found = plans.find(length);
    if (found != plans.end())
        return found->second;
    FftwArray<float> in{size_t(length)};
    FftwArray<fftwf_complex> out{size_t(length) / 2 + 1};
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(length, in.data(), out.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    plans.emplace(length, plan);
    return plan;
}

} // namespace fftplans
