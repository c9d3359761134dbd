#include "recording/gif_encoder.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/base64.hpp"

namespace pixmaron::recording {

// ---- NeuQuant (Dekker's self-organising colour network), four channels R, G, B, A ----

namespace {

constexpr int kNetSize = 256;
constexpr int kMaxNetPos = kNetSize - 1;
constexpr int kCycles = 100;
constexpr int kNetBiasShift = 4;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kInitRad = kNetSize >> 3;
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kInitRadius = kInitRad * kRadiusBias;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBShift = kAlphaBiasShift + kRadBiasShift;
// Step primes through the image; a picture with fewer pixels than the largest is learnt whole.
constexpr int kPrime1 = 499, kPrime2 = 491, kPrime3 = 487, kPrime4 = 503;

// The network is kept as one array per channel so that eight neurons are weighed at once. Every
// step is the same integer arithmetic, in the same order per neuron, as one neuron at a time:
// the network after learning, and so the palette and the indices, do not depend on the width.
// Vectors are passed between inlined helpers only, never across a call, so the note about their
// calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr int kLanes = 8;
using Lanes = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));

[[gnu::always_inline]] inline Lanes load(const int32_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store(int32_t* p, Lanes v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline Lanes splat(int32_t x) { return Lanes{} + x; }
[[gnu::always_inline]] inline Lanes absolute(Lanes x) { return x < 0 ? -x : x; }

// Neighbour weights by offset from the winning neuron, zero at the winner itself and beyond the
// radius, with zeros around them so that whole groups of eight lanes can be weighed: a lane of
// weight zero leaves its neuron as it is.
constexpr int kWeightCentre = 40;
constexpr int kWeightSize = 2 * kWeightCentre + kLanes;

struct Network {
  alignas(32) int32_t channel[4][kNetSize];
  alignas(32) int32_t bias[kNetSize];
  alignas(32) int32_t freq[kNetSize];
  alignas(32) int32_t weight[kWeightSize];
};

void set_radpower(Network& n, int rad, int alpha) {
  std::fill(std::begin(n.weight), std::end(n.weight), 0);
  for (int i = 1; i < rad; ++i) {
    const int w = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
    n.weight[kWeightCentre + i] = w;
    n.weight[kWeightCentre - i] = w;
  }
}

// The neuron nearest to `v` after its bias (frequent winners are handicapped); updates the
// frequencies and biases. Ties go to the lowest index, as a scan from neuron 0 finds them.
[[gnu::always_inline]] inline int contest(Network& n, const int32_t* v) {
  const Lanes v0 = splat(v[0]), v1 = splat(v[1]), v2 = splat(v[2]), v3 = splat(v[3]);
  Lanes best_d = splat(INT_MAX), best_pos = splat(0);
  Lanes best_bias_d = splat(INT_MAX), best_bias_pos = splat(0);
  Lanes index = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < kNetSize; i += kLanes, index += kLanes) {
    const Lanes d = absolute(load(&n.channel[0][i]) - v0) + absolute(load(&n.channel[1][i]) - v1) +
                    absolute(load(&n.channel[2][i]) - v2) + absolute(load(&n.channel[3][i]) - v3);
    const Lanes closer = d < best_d;
    best_d = closer ? d : best_d;
    best_pos = closer ? index : best_pos;
    Lanes bias = load(&n.bias[i]);
    const Lanes bias_d = d - (bias >> (kIntBiasShift - kNetBiasShift));
    const Lanes closer_biased = bias_d < best_bias_d;
    best_bias_d = closer_biased ? bias_d : best_bias_d;
    best_bias_pos = closer_biased ? index : best_bias_pos;
    Lanes freq = load(&n.freq[i]);
    const Lanes beta_freq = freq >> kBetaShift;
    store(&n.freq[i], freq - beta_freq);
    store(&n.bias[i], bias + (beta_freq << kGammaShift));
  }
  // Each lane kept its first minimum; the lowest index among the lanes' equal minima is the
  // first over all neurons.
  int d = best_d[0], pos = best_pos[0], bd = best_bias_d[0], bpos = best_bias_pos[0];
  for (int l = 1; l < kLanes; ++l) {
    if (best_d[l] < d || (best_d[l] == d && best_pos[l] < pos)) d = best_d[l], pos = best_pos[l];
    if (best_bias_d[l] < bd || (best_bias_d[l] == bd && best_bias_pos[l] < bpos))
      bd = best_bias_d[l], bpos = best_bias_pos[l];
  }
  n.freq[pos] += kBeta;
  n.bias[pos] -= kBetaGamma;
  return bpos;
}

// Moves the neurons within the radius around `i` towards `v`. The weight is at most
// 1 << kAlphaRadBShift and a neuron's distance to a sample below 1 << 12 (both are 12-bit
// values), so the product fits 32 bits; the division truncates towards zero.
[[gnu::always_inline]] inline void alter_neighbours(Network& n, int rad, int i, const int32_t* v) {
  const int first = std::max(i - rad + 1, 0) & ~(kLanes - 1);
  const int end = std::min(i + rad, kNetSize);
  for (int c = 0; c < 4; ++c) {
    const Lanes vc = splat(v[c]);
    int32_t* ch = n.channel[c];
    for (int j = first; j < end; j += kLanes) {
      const Lanes a = load(&n.weight[kWeightCentre + j - i]);
      const Lanes x = load(&ch[j]);
      const Lanes p = a * (x - vc);
      const Lanes q = (p + ((p >> 31) & ((1 << kAlphaRadBShift) - 1))) >> kAlphaRadBShift;
      store(&ch[j], x - q);
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PX_WITH_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define PX_WITH_WIDE_VECTORS
#endif

PX_WITH_WIDE_VECTORS
void learn(Network& n, const uint8_t* rgba, size_t pixels, int sample_factor) {
  if (pixels == 0) return;
  if (sample_factor < 1) sample_factor = 1;
  if (pixels < static_cast<size_t>(kPrime4)) sample_factor = 1;
  const int alphadec = 30 + (sample_factor - 1) / 3;
  const size_t samples = pixels / static_cast<size_t>(sample_factor);
  size_t delta = samples / kCycles;
  if (delta == 0) delta = 1;
  int alpha = kInitAlpha;
  int radius = kInitRadius;
  int rad = radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  set_radpower(n, rad, alpha);

  size_t step;
  if (pixels % kPrime1 != 0)
    step = kPrime1;
  else if (pixels % kPrime2 != 0)
    step = kPrime2;
  else if (pixels % kPrime3 != 0)
    step = kPrime3;
  else
    step = kPrime4;
  step %= pixels;
  if (step == 0) step = 1;

  size_t pos = 0;
  size_t until_cycle = delta;
  for (size_t i = 0; i < samples; ++i) {
    const uint8_t* p = rgba + pos * 4;
    const int32_t v[4] = {p[0] << kNetBiasShift, p[1] << kNetBiasShift, p[2] << kNetBiasShift,
                          p[3] << kNetBiasShift};
    const int j = contest(n, v);
    for (int c = 0; c < 4; ++c)
      n.channel[c][j] -= (alpha * (n.channel[c][j] - v[c])) / kInitAlpha;
    if (rad) alter_neighbours(n, rad, j, v);
    pos += step;
    if (pos >= pixels) pos -= pixels;
    if (--until_cycle == 0) {
      until_cycle = delta;
      alpha -= alpha / alphadec;
      radius -= radius / kRadiusDec;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      set_radpower(n, rad, alpha);
    }
  }
}

// The learnt network rounded to bytes, sorted by green, and the nearest-colour search over it.
class Palette {
 public:
  explicit Palette(const Network& n) {
    for (int i = 0; i < kNetSize; ++i)
      for (int c = 0; c < 4; ++c) net_[i][c] = n.channel[c][i];
  }
  // Rounds the network to bytes, sorts it by green and builds the green index.
  void finish() {
    for (auto& n : net_)
      for (int c = 0; c < 4; ++c)
        n[c] = std::clamp((n[c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255);
    int previous = 0, start = 0;
    for (int i = 0; i < kNetSize; ++i) {
      int small_pos = i, small_val = net_[i][1];
      for (int j = i + 1; j < kNetSize; ++j)
        if (net_[j][1] < small_val) small_pos = j, small_val = net_[j][1];
      if (small_pos != i) std::swap(net_[i], net_[small_pos]);
      if (small_val != previous) {
        index_[previous] = (start + i) >> 1;
        for (int j = previous + 1; j < small_val; ++j) index_[j] = i;
        previous = small_val;
        start = i;
      }
    }
    index_[previous] = (start + kMaxNetPos) >> 1;
    for (int j = previous + 1; j < 256; ++j) index_[j] = kMaxNetPos;
    for (int i = 0; i < kNetSize; ++i)
      for (int c = 0; c < 4; ++c) channel_[c][i] = net_[i][c];
    for (int v = 0, i = 0; v < 256; ++v) {
      while (i < kNetSize && net_[i][1] < v) ++i;
      first_green_at_least_[v] = i;
    }
  }

  // Nearest colour over the four channels (sum of absolute differences), searched outwards from
  // the neurons of the colour's green: index_[g], the one below it, the next above, and so on.
  // The first neuron met at the least distance wins, so a neuron's place in that order is its
  // rank, and the answer is the least (distance, rank) over all neurons. Only neurons whose green
  // is within the distance to the first one can be nearer; they lie in one run of the sorted
  // network and are weighed eight at a time. `near` is a neuron likely to be close (the previous
  // pixel's): its distance bounds the run too.
  [[gnu::always_inline]] int map(int r, int g, int b, int a, int near) const {
    const int first = index_[g];
    const int d0 = std::min(distance(first, r, g, b, a), distance(near, r, g, b, a));
    const int lo = first_green_at_least_[std::max(g - d0, 0)] & ~(kLanes - 1);
    const int hi = std::min(g + d0, 255) + 1 < 256 ? first_green_at_least_[g + d0 + 1] : kNetSize;
    const Lanes vr = splat(r), vg = splat(g), vb = splat(b), va = splat(a), from = splat(first);
    Lanes best = splat(INT_MAX);
    Lanes index = Lanes{0, 1, 2, 3, 4, 5, 6, 7} + lo;
    for (int j = lo; j < hi; j += kLanes, index += kLanes) {
      const Lanes d = absolute(load(&channel_[0][j]) - vr) + absolute(load(&channel_[1][j]) - vg) +
                      absolute(load(&channel_[2][j]) - vb) + absolute(load(&channel_[3][j]) - va);
      const Lanes offset = index - from;
      const Lanes rank = offset < 0 ? -offset - offset - 1 : offset + offset;
      const Lanes key = (d << kRankBits) | rank;
      best = key < best ? key : best;
    }
    int key = best[0];
    for (int l = 1; l < kLanes; ++l) key = std::min(key, int(best[l]));
    const int rank = key & ((1 << kRankBits) - 1);
    return rank % 2 == 0 ? first + rank / 2 : first - 1 - rank / 2;
  }

  [[gnu::always_inline]] int distance(int i, int r, int g, int b, int a) const {
    return std::abs(net_[i][0] - r) + std::abs(net_[i][1] - g) + std::abs(net_[i][2] - b) +
           std::abs(net_[i][3] - a);
  }

  std::vector<uint8_t> palette() const {
    std::vector<uint8_t> out;
    out.reserve(kNetSize * 3);
    for (const auto& n : net_)
      for (int c = 0; c < 3; ++c) out.push_back(static_cast<uint8_t>(n[c]));
    return out;
  }

 private:
  // A rank below 512 (twice the network's size) beside a distance of at most 4 * 255.
  static constexpr int kRankBits = 9;

  std::array<std::array<int, 4>, kNetSize> net_{};
  std::array<int, 256> index_{};
  alignas(32) int32_t channel_[4][kNetSize];
  std::array<int, 256> first_green_at_least_{};
};

}  // namespace

namespace {

PX_WITH_WIDE_VECTORS
void map_pixels(const Palette& nq, const uint8_t* rgba, size_t pixels, uint8_t* indices) {
  // Screen content repeats colours a lot: a small direct-mapped cache skips most searches.
  constexpr size_t kCacheSize = 4096;
  std::vector<uint64_t> cache(kCacheSize, 0);  // (pixel << 8 | index) + 1 << 40 marks a hit
  int previous = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = rgba + i * 4;
    uint32_t key;
    std::memcpy(&key, p, 4);
    size_t slot = (key * 2654435761u) >> 20 & (kCacheSize - 1);
    uint64_t e = cache[slot];
    if ((e >> 40) == 1 && static_cast<uint32_t>(e >> 8) == key) {
      indices[i] = static_cast<uint8_t>(e & 0xFF);
      previous = indices[i];
      continue;
    }
    int idx = nq.map(p[0], p[1], p[2], p[3], previous);
    indices[i] = static_cast<uint8_t>(idx);
    previous = idx;
    cache[slot] = (uint64_t(1) << 40) | (uint64_t(key) << 8) | static_cast<uint64_t>(idx);
  }
}

}  // namespace

QuantizedFrame neuquant_quantize(const uint8_t* rgba, size_t byte_len, int sample_factor) {
  const size_t pixels = byte_len / 4;
  Network net;
  for (int i = 0; i < kNetSize; ++i) {
    const int v = (i << (kNetBiasShift + 8)) / kNetSize;
    for (int c = 0; c < 4; ++c) net.channel[c][i] = v;
    net.freq[i] = kIntBias / kNetSize;
    net.bias[i] = 0;
  }
  learn(net, rgba, pixels, sample_factor);
  Palette nq(net);
  nq.finish();
  QuantizedFrame out;
  out.palette = nq.palette();
  out.indices.resize(pixels);
  map_pixels(nq, rgba, pixels, out.indices.data());
  return out;
}

// ---- LZW ----

uint8_t lzw_min_code_size(const std::vector<uint8_t>& indices) {
  uint8_t max_index = 0;
  for (uint8_t v : indices) {
    if (v > max_index) max_index = v;
    if (max_index >= 128) break;
  }
  uint8_t bits = 2;
  while (bits < 8 && (1u << bits) <= max_index) ++bits;
  return bits;
}

namespace {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t code, int bits) {
    acc_ |= uint64_t(code) << n_;
    n_ += bits;
    while (n_ >= 8) {
      out_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
      acc_ >>= 8;
      n_ -= 8;
    }
  }
  void flush() {
    if (n_ > 0) out_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
    acc_ = 0;
    n_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

}  // namespace

std::vector<uint8_t> lzw_compress(const std::vector<uint8_t>& indices, uint8_t min_code_size) {
  std::vector<uint8_t> out;
  out.reserve(indices.size() / 2 + 16);
  BitWriter w(out);
  const uint32_t clear = 1u << min_code_size;
  const uint32_t eoi = clear + 1;
  constexpr uint32_t kMaxCode = 4096;
  // Open-addressed table of (prefix code, byte) → code, one word an entry (the 20-bit key above
  // the 12-bit code; no entry is zero, since codes start above the clear code); cleared with every
  // clear code.
  constexpr size_t kTableSize = 8192;
  std::vector<uint32_t> table(kTableSize);
  auto reset_table = [&] { std::fill(table.begin(), table.end(), 0u); };

  int bits = min_code_size + 1;
  uint32_t next = clear + 2;
  reset_table();
  w.put(clear, bits);
  if (indices.empty()) {
    w.put(eoi, bits);
    w.flush();
    return out;
  }
  uint32_t prefix = indices[0] & (clear - 1);
  // After a code is written the decoder learns one entry less than we have; the width grows once
  // the entry count before this write exceeds what the width can name.
  auto emit = [&](uint32_t code) {
    w.put(code, bits);
    if (next > (1u << bits) - 1 && bits < 12) ++bits;
  };
  for (size_t i = 1; i < indices.size(); ++i) {
    uint32_t c = indices[i] & (clear - 1);
    uint32_t key = (prefix << 8) | c;
    size_t h = (key * 2654435761u) >> 19 & (kTableSize - 1);
    bool found = false;
    for (uint32_t e; (e = table[h]) != 0; h = (h + 1) & (kTableSize - 1)) {
      if (e >> 12 == key) {
        prefix = e & 0xFFF;
        found = true;
        break;
      }
    }
    if (found) continue;
    emit(prefix);
    if (next < kMaxCode) {
      table[h] = key << 12 | next++;
    } else {
      w.put(clear, bits);
      reset_table();
      next = clear + 2;
      bits = min_code_size + 1;
    }
    prefix = c;
  }
  emit(prefix);
  w.put(eoi, bits);
  w.flush();
  return out;
}

uint16_t gif_frame_delay(uint32_t fps) {
  uint32_t d = 100u / std::max<uint32_t>(fps, 1);
  return static_cast<uint16_t>(d == 0 ? 1 : d);
}

// ---- the file ----

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

std::vector<uint8_t> encode_gif_frame_block(const GifFrame& f, uint16_t delay) {
  std::vector<uint8_t> out;
  const uint32_t w16 = f.width & 0xFFFF, h16 = f.height & 0xFFFF;
  // Refuse before quantising: a byte count that does not fit the size would misplace every row.
  if (f.width > 0xFFFF || f.height > 0xFFFF || f.rgba.size() / 4 != uint64_t(w16) * h16)
    throw std::runtime_error(kGifPixelCountMismatch);
  QuantizedFrame q = neuquant_quantize(f.rgba.data(), f.rgba.size(), 10);
  if (q.indices.size() != uint64_t(w16) * h16) throw std::runtime_error(kGifPixelCountMismatch);
  if (q.palette.size() > 768) throw std::runtime_error(kGifPaletteTooLarge);
  q.palette.resize(768, 0);

  // Graphic control: disposal 1 (leave in place), no transparency.
  const uint8_t gce[] = {0x21, 0xF9, 0x04, 0x04};
  out.insert(out.end(), std::begin(gce), std::end(gce));
  put16(out, delay);
  out.push_back(0x00);
  out.push_back(0x00);
  // Image descriptor with a 256-entry local colour table.
  out.push_back(0x2C);
  put16(out, 0);
  put16(out, 0);
  put16(out, w16);
  put16(out, h16);
  out.push_back(0x87);
  out.insert(out.end(), q.palette.begin(), q.palette.end());

  uint8_t min_size = lzw_min_code_size(q.indices);
  std::vector<uint8_t> stream = lzw_compress(q.indices, min_size);
  out.push_back(min_size);
  size_t pos = 0;
  while (pos < stream.size()) {
    size_t n = std::min<size_t>(255, stream.size() - pos);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), stream.begin() + pos, stream.begin() + pos + n);
    pos += n;
  }
  out.push_back(0x00);
  return out;
}

struct GifFrameEncoder::Shared {
  uint16_t delay = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Numbered> queued;
  std::list<Numbered> encoding;  // frames the threads are on; nodes stay put while they work
  std::vector<Numbered> done;
  bool stopping = false;
};

GifFrameEncoder::GifFrameEncoder(uint32_t fps, size_t threads)
    : shared_(std::make_shared<Shared>()) {
  shared_->delay = gif_frame_delay(fps);
  for (size_t i = 0; i < threads; ++i) {
    try {
      // Detached: the stop never waits for a frame being encoded; the thread keeps the shared
      // state alive until it has seen the stop.
      std::thread([shared = shared_] { run(shared); }).detach();
    } catch (const std::system_error&) {
      break;  // fewer threads; without any, the frames wait for the final encoding
    }
  }
}

GifFrameEncoder::~GifFrameEncoder() { (void)finish(); }

void GifFrameEncoder::submit(size_t index, GifFrame frame) {
  {
    std::lock_guard lk(shared_->mu);
    if (shared_->stopping) return;
    shared_->queued.emplace_back(index, std::move(frame));
  }
  shared_->cv.notify_one();
}

std::vector<GifFrameEncoder::Numbered> GifFrameEncoder::take_done() {
  std::lock_guard lk(shared_->mu);
  std::vector<Numbered> out;
  out.swap(shared_->done);
  return out;
}

std::vector<GifFrameEncoder::Numbered> GifFrameEncoder::finish() {
  std::vector<Numbered> out;
  {
    std::lock_guard lk(shared_->mu);
    if (shared_->stopping) return out;
    shared_->stopping = true;
    out.swap(shared_->done);
    // The threads only read these frames' pixels until they take the lock again.
    for (const auto& e : shared_->encoding) out.emplace_back(e.first, e.second);
    for (auto& q : shared_->queued) out.push_back(std::move(q));
    shared_->queued.clear();
  }
  shared_->cv.notify_all();
  return out;
}

void GifFrameEncoder::run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::unique_lock lk(s.mu);
  for (;;) {
    s.cv.wait(lk, [&] { return s.stopping || !s.queued.empty(); });
    if (s.stopping) return;
    s.encoding.push_back(std::move(s.queued.front()));
    s.queued.pop_front();
    auto it = std::prev(s.encoding.end());
    lk.unlock();
    std::vector<uint8_t> block;
    try {
      block = encode_gif_frame_block(it->second, s.delay);
    } catch (...) {
      block.clear();  // left for the final encoding, which reports the fault
    }
    lk.lock();
    Numbered item = std::move(*it);
    s.encoding.erase(it);
    if (s.stopping) return;  // a copy of the frame went back with the stop
    if (!block.empty()) {
      item.second.block = std::move(block);
      std::vector<uint8_t>().swap(item.second.rgba);
    }
    s.done.push_back(std::move(item));
  }
}

namespace {

// Writes the file in order through `put(bytes, count)`, after `begin(total size)`. Frames that
// already hold their block are written as they are; the others are encoded first.
template <class Begin, class Put>
void write_gif_file(const std::vector<GifFrame>& frames, uint32_t fps, Begin begin, Put put) {
  std::vector<uint8_t> out;
  const uint16_t delay = gif_frame_delay(fps);
  // The logical screen is the largest frame, so that no frame reaches outside it.
  uint32_t screen_w = 0, screen_h = 0;
  for (const auto& f : frames) {
    screen_w = std::max(screen_w, f.width & 0xFFFF);
    screen_h = std::max(screen_h, f.height & 0xFFFF);
  }
  for (char c : std::string_view("GIF89a")) out.push_back(static_cast<uint8_t>(c));
  put16(out, screen_w);
  put16(out, screen_h);
  out.push_back(0x80);  // global table of two entries, both black
  out.push_back(0x00);
  out.push_back(0x00);
  for (int i = 0; i < 6; ++i) out.push_back(0x00);
  // Loop forever.
  const uint8_t app[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                         'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  out.insert(out.end(), std::begin(app), std::end(app));
  // Frames are independent (each has its own network and table), so they are encoded on several
  // threads into blocks of their own and joined in order.
  std::vector<std::vector<uint8_t>> blocks(frames.size());
  std::vector<std::exception_ptr> faults(frames.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < frames.size();) {
      if (!frames[i].block.empty()) continue;  // joined below as it is
      try {
        blocks[i] = encode_gif_frame_block(frames[i], delay);
      } catch (...) {
        faults[i] = std::current_exception();
      }
    }
  };
  size_t helpers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  const size_t pending = static_cast<size_t>(
      std::count_if(frames.begin(), frames.end(), [](const GifFrame& f) { return f.block.empty(); }));
  helpers = std::min(helpers, pending) - (pending == 0 ? 0 : 1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread does the rest
    }
  }
  work();
  for (auto& t : threads) t.join();
  size_t total = out.size() + 1;
  for (size_t i = 0; i < frames.size(); ++i)
    total += frames[i].block.empty() ? blocks[i].size() : frames[i].block.size();
  begin(total);
  put(out.data(), out.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    if (faults[i]) std::rethrow_exception(faults[i]);
    const auto& b = frames[i].block.empty() ? blocks[i] : frames[i].block;
    put(b.data(), b.size());
    std::vector<uint8_t>().swap(blocks[i]);
  }
  const uint8_t trailer = 0x3B;
  put(&trailer, 1);
}

}  // namespace

std::vector<uint8_t> encode_gif_file(const std::vector<GifFrame>& frames, uint32_t fps) {
  std::vector<uint8_t> out;
  write_gif_file(
      frames, fps, [&](size_t total) { out.reserve(total); },
      [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

Result<std::string, std::string> encode_gif_data_url(const std::vector<GifFrame>& frames,
                                                     uint32_t fps) {
  if (frames.empty()) return err("No frames captured");
  // The text is written as the file is joined, without the whole file beside it: a long
  // recording is tens of megabytes (hundreds for a screen of noise). Whole groups of three bytes
  // are encoded as they come; at most two wait for the next block.
  std::string url;
  uint8_t held[3];
  size_t held_count = 0;
  write_gif_file(
      frames, fps,
      [&](size_t total) {
        url.reserve(std::string_view(kGifDataUrlPrefix).size() + (total + 2) / 3 * 4);
        url = kGifDataUrlPrefix;
      },
      [&](const uint8_t* p, size_t n) {
        while (held_count > 0 && held_count < 3 && n > 0) held[held_count++] = *p++, --n;
        if (held_count < 3 && held_count > 0) return;
        if (held_count == 3) base64_append(url, held, 3), held_count = 0;
        const size_t whole = n - n % 3;
        base64_append(url, p, whole);
        for (size_t i = whole; i < n; ++i) held[held_count++] = p[i];
      });
  if (held_count > 0) base64_append(url, held, held_count);
  return url;
}

Result<std::string, std::string> run_gif_encoding_job(const std::vector<GifFrame>& frames,
                                                      uint32_t fps) {
  try {
    return encode_gif_data_url(frames, fps);
  } catch (const std::exception& e) {
    std::string what = e.what();
    if (what.empty()) return err(std::string("Unknown encoding panic"));
    return err("GIF encoding panic: " + what);
  } catch (...) {
    return err(std::string("Unknown encoding panic"));
  }
}

}  // namespace pixmaron::recording
