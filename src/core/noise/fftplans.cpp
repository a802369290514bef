#include "core/noise/fftplans.h"

#include <map>
#include <mutex>

namespace {

// The plans of one precision, given back to FFTW when the process ends.
template <class Plan, void (*Destroy)(Plan)>
struct PlanCache {
    std::mutex mutex;
    std::map<int, Plan> plans;
    ~PlanCache() {
        for (auto& [length, plan] : plans)
            Destroy(plan);
    }
};

} // namespace

namespace fftplans {

fftw_plan realForward(int length) {
    static PlanCache<fftw_plan, fftw_destroy_plan> cache;
    std::lock_guard lock(cache.mutex);
    auto found = cache.plans.find(length);
    if (found != cache.plans.end())
        return found->second;
    // Estimated: measuring a plan of an hour's segment takes seconds, more than a day's PPSD.
    FftwArray<double> in{size_t(length)};
    FftwArray<fftw_complex> out{size_t(length) / 2 + 1};
    const fftw_plan plan = fftw_plan_dft_r2c_1d(length, in.data(), out.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    cache.plans.emplace(length, plan);
    return plan;
}

fftwf_plan realForwardSingle(int length) {
    static PlanCache<fftwf_plan, fftwf_destroy_plan> cache;
    std::lock_guard lock(cache.mutex);
    auto found = cache.plans.find(length);
    if (found != cache.plans.end())
        return found->second;
    FftwArray<float> in{size_t(length)};
    FftwArray<fftwf_complex> out{size_t(length) / 2 + 1};
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(length, in.data(), out.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    cache.plans.emplace(length, plan);
    return plan;
}

} // namespace fftplans
