#include "processor/dsp/EqDesign.h"
#include "processor/dsp/Splitter.h"
#include "processor/dsp/SpectrumAccumulator.h"
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

static std::vector<float> noise(int n, unsigned seed){ std::mt19937 r(seed); std::uniform_real_distribution<float> u(-0.5f,0.5f); std::vector<float> v(n); for(auto&x:v) x=u(r); return v; }

static void BM_Eq8x48Stereo(benchmark::State& st){
  const double fs = st.range(0); const int n = 512;
  auto L = noise(n,1), R = noise(n,2);
  eq::BandSettings b; b.type = eq::kLowCut; b.slope = 5; b.q = 0.707f;
  double s[8][16] = {};
  for (auto _ : st){
    for (int band=0; band<8; ++band){
      for (int sb=0; sb<n; sb+=16){
        b.freq = 30.0f + band*100.0f;
        auto c = eq::design(b, 0.0f, fs);
        for (int j=sb;j<sb+16;++j){ double l=L[j], r=R[j]; eq::tickStereo(c, s[band], s[band]+8, l, r); L[j]=(float)l; R[j]=(float)r; }
      }
    }
    benchmark::ClobberMemory();
  }
  st.counters["xRealtime"] = benchmark::Counter(st.iterations()*n/fs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Eq8x48Stereo)->Arg(44100)->Arg(96000);

static void BM_Eq8x48TwoMonoPasses(benchmark::State& st){
  const double fs = st.range(0); const int n = 512;
  auto L = noise(n,1), R = noise(n,2);
  eq::BandSettings b; b.type = eq::kLowCut; b.slope = 5; b.q = 0.707f;
  double s[8][16] = {};
  for (auto _ : st){
    for (int band=0; band<8; ++band){
      for (int sb=0; sb<n; sb+=16){
        b.freq = 30.0f + band*100.0f;
        auto c = eq::design(b, 0.0f, fs);
        for (int j=sb;j<sb+16;++j){ L[j]=(float)eq::tick(c, s[band], L[j]); R[j]=(float)eq::tick(c, s[band]+8, R[j]); }
      }
    }
    benchmark::ClobberMemory();
  }
  st.counters["xRealtime"] = benchmark::Counter(st.iterations()*n/fs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Eq8x48TwoMonoPasses)->Arg(44100)->Arg(96000);

static void BM_Splitter4Stereo(benchmark::State& st){
  const double fs = st.range(0); const int n = 512; const bool stereo = st.range(1);
  auto L = noise(n,1), R = noise(n,2);
  ms::Splitter sp; sp.prepare(fs); const float f[3]={120,1000,6000};
  double acc=0;
  for (auto _ : st){
    sp.set(4, f);
    for (int j=0;j<n;++j){ double ol[4], orr[4];
      if (stereo) sp.splitStereo(L[j], R[j], ol, orr); else { sp.split(0, L[j], ol); sp.split(1, R[j], orr);} 
      acc += ol[0]+ol[1]+ol[2]+ol[3]+orr[0]+orr[3]; }
    benchmark::DoNotOptimize(acc);
  }
  st.counters["xRealtime"] = benchmark::Counter(st.iterations()*n/fs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Splitter4Stereo)->Args({44100,0})->Args({44100,1})->Args({96000,1});

static void BM_Spectrum(benchmark::State& st){
  const double fs = st.range(0); const int n = 512;
  auto L = noise(n,1), R = noise(n,2);
  ms::SpectrumAccumulator a; a.prepare(fs);
  for (auto _ : st){ a.accumulate(L.data(), R.data(), n); benchmark::DoNotOptimize(a.energy); }
  st.counters["xRealtime"] = benchmark::Counter(st.iterations()*n/fs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Spectrum)->Arg(44100)->Arg(96000);

static void BM_Design(benchmark::State& st){
  eq::BandSettings b; b.type = (int) st.range(0); b.slope = 5; float g = 3.0f;
  for (auto _ : st){ b.freq += 0.01f; if (b.freq > 5000) b.freq = 100; auto c = eq::design(b, g, 48000.0); benchmark::DoNotOptimize(c); }
}
BENCHMARK(BM_Design)->Arg(0)->Arg(3);

static void BM_SpectrumPrepare(benchmark::State& st){
  ms::SpectrumAccumulator a;
  for (auto _ : st){ a.prepare(48000.0); benchmark::DoNotOptimize(a.normDb); }
}
BENCHMARK(BM_SpectrumPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
