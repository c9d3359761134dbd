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
constexpr int kAlphaRadBias = 1 << kAlphaRadBShift;
// Step primes through the image; a picture with fewer pixels than the largest is learnt whole.
constexpr int kPrime1 = 499, kPrime2 = 491, kPrime3 = 487, kPrime4 = 503;

class NeuQuant {
 public:
  NeuQuant() {
    for (int i = 0; i < kNetSize; ++i) {
      int v = (i << (kNetBiasShift + 8)) / kNetSize;
      for (int c = 0; c < 4; ++c) net_[i][c] = v;
      freq_[i] = kIntBias / kNetSize;
      bias_[i] = 0;
    }
  }

  void learn(const uint8_t* rgba, size_t pixels, int sample_factor) {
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
    set_radpower(rad, alpha);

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
    for (size_t i = 0; i < samples; ++i) {
      const uint8_t* p = rgba + pos * 4;
      int v[4] = {p[0] << kNetBiasShift, p[1] << kNetBiasShift, p[2] << kNetBiasShift,
                  p[3] << kNetBiasShift};
      int j = contest(v);
      alter_single(alpha, j, v);
      if (rad) alter_neighbours(rad, j, v);
      pos += step;
      if (pos >= pixels) pos -= pixels;
      if ((i + 1) % delta == 0) {
        alpha -= alpha / alphadec;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        set_radpower(rad, alpha);
      }
    }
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
  }

  // Nearest colour over the four channels (sum of absolute differences).
  int map(int r, int g, int b, int a) const {
    int best_d = INT_MAX, best = 0;
    int i = index_[g], j = i - 1;
    while (i < kNetSize || j >= 0) {
      if (i < kNetSize) {
        const auto& n = net_[i];
        int d = n[1] - g;
        if (d >= best_d) {
          i = kNetSize;
        } else {
          d = std::abs(d) + std::abs(n[0] - r);
          if (d < best_d) {
            d += std::abs(n[2] - b);
            if (d < best_d) {
              d += std::abs(n[3] - a);
              if (d < best_d) best_d = d, best = i;
            }
          }
          ++i;
        }
      }
      if (j >= 0) {
        const auto& n = net_[j];
        int d = g - n[1];
        if (d >= best_d) {
          j = -1;
        } else {
          d = std::abs(d) + std::abs(n[0] - r);
          if (d < best_d) {
            d += std::abs(n[2] - b);
            if (d < best_d) {
              d += std::abs(n[3] - a);
              if (d < best_d) best_d = d, best = j;
            }
          }
          --j;
        }
      }
    }
    return best;
  }

  std::vector<uint8_t> palette() const {
    std::vector<uint8_t> out;
    out.reserve(kNetSize * 3);
    for (const auto& n : net_)
      for (int c = 0; c < 3; ++c) out.push_back(static_cast<uint8_t>(n[c]));
    return out;
  }

 private:
  void set_radpower(int rad, int alpha) {
    for (int i = 0; i < rad; ++i)
      radpower_[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
  }

  int contest(const int* v) {
    int best_d = INT_MAX, best_bias_d = INT_MAX, best_pos = 0, best_bias_pos = 0;
    for (int i = 0; i < kNetSize; ++i) {
      const auto& n = net_[i];
      int d = std::abs(n[0] - v[0]) + std::abs(n[1] - v[1]) + std::abs(n[2] - v[2]) +
              std::abs(n[3] - v[3]);
      if (d < best_d) best_d = d, best_pos = i;
      int bias_d = d - (bias_[i] >> (kIntBiasShift - kNetBiasShift));
      if (bias_d < best_bias_d) best_bias_d = bias_d, best_bias_pos = i;
      int beta_freq = freq_[i] >> kBetaShift;
      freq_[i] -= beta_freq;
      bias_[i] += beta_freq << kGammaShift;
    }
    freq_[best_pos] += kBeta;
    bias_[best_pos] -= kBetaGamma;
    return best_bias_pos;
  }

  void alter_single(int alpha, int i, const int* v) {
    for (int c = 0; c < 4; ++c) net_[i][c] -= (alpha * (net_[i][c] - v[c])) / kInitAlpha;
  }

  void alter_neighbours(int rad, int i, const int* v) {
    int lo = std::max(i - rad, -1);
    int hi = std::min(i + rad, kNetSize);
    int j = i + 1, k = i - 1, m = 1;
    while (j < hi || k > lo) {
      int a = radpower_[m++];
      if (j < hi) {
        for (int c = 0; c < 4; ++c)
          net_[j][c] -= static_cast<int>((int64_t(a) * (net_[j][c] - v[c])) / kAlphaRadBias);
        ++j;
      }
      if (k > lo) {
        for (int c = 0; c < 4; ++c)
          net_[k][c] -= static_cast<int>((int64_t(a) * (net_[k][c] - v[c])) / kAlphaRadBias);
        --k;
      }
    }
  }

  std::array<std::array<int, 4>, kNetSize> net_{};
  std::array<int, kNetSize> bias_{};
  std::array<int, kNetSize> freq_{};
  std::array<int, 256> index_{};
  std::array<int, kInitRad> radpower_{};
};

}  // namespace

QuantizedFrame neuquant_quantize(const uint8_t* rgba, size_t byte_len, int sample_factor) {
  const size_t pixels = byte_len / 4;
  NeuQuant nq;
  nq.learn(rgba, pixels, sample_factor);
  nq.finish();
  QuantizedFrame out;
  out.palette = nq.palette();
  out.indices.resize(pixels);
  // Screen content repeats colours a lot: a small direct-mapped cache skips most searches.
  constexpr size_t kCacheSize = 4096;
  std::vector<uint64_t> cache(kCacheSize, 0);  // (pixel << 8 | index) + 1 << 40 marks a hit
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = rgba + i * 4;
    uint32_t key;
    std::memcpy(&key, p, 4);
    size_t slot = (key * 2654435761u) >> 20 & (kCacheSize - 1);
    uint64_t e = cache[slot];
    if ((e >> 40) == 1 && static_cast<uint32_t>(e >> 8) == key) {
      out.indices[i] = static_cast<uint8_t>(e & 0xFF);
      continue;
    }
    int idx = nq.map(p[0], p[1], p[2], p[3]);
    out.indices[i] = static_cast<uint8_t>(idx);
    cache[slot] = (uint64_t(1) << 40) | (uint64_t(key) << 8) | static_cast<uint64_t>(idx);
  }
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
  // Open-addressed table of (prefix code, byte) → code; cleared with every clear code.
  constexpr size_t kTableSize = 8192;
  std::vector<uint32_t> keys(kTableSize), codes(kTableSize);
  auto reset_table = [&] { std::fill(keys.begin(), keys.end(), UINT32_MAX); };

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
    while (keys[h] != UINT32_MAX) {
      if (keys[h] == key) {
        prefix = codes[h];
        found = true;
        break;
      }
      h = (h + 1) & (kTableSize - 1);
    }
    if (found) continue;
    emit(prefix);
    if (next < kMaxCode) {
      keys[h] = key;
      codes[h] = next++;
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

std::vector<uint8_t> encode_gif_file(const std::vector<GifFrame>& frames, uint32_t fps) {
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
  out.reserve(total);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (faults[i]) std::rethrow_exception(faults[i]);
    const auto& b = frames[i].block.empty() ? blocks[i] : frames[i].block;
    out.insert(out.end(), b.begin(), b.end());
    std::vector<uint8_t>().swap(blocks[i]);
  }
  out.push_back(0x3B);
  return out;
}

Result<std::string, std::string> encode_gif_data_url(const std::vector<GifFrame>& frames,
                                                     uint32_t fps) {
  if (frames.empty()) return err("No frames captured");
  std::vector<uint8_t> file = encode_gif_file(frames, fps);
  std::string url = kGifDataUrlPrefix;
  url += base64_encode(file);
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
