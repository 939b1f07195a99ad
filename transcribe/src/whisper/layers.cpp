#include "whisper/layers.h"

#include <algorithm>

namespace transcribe_impl::whisper {

using transcribe_math::Weights;
using transcribe_math::WeightType;

float* scratch(std::vector<float>& buffer, std::size_t n) {
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
}

void linear(ThreadPool& pool, const float* x, int m, const Linear& layer, float* y) {
    transcribe_math::matmul(pool, x, m, layer.weight, layer.bias, y);
}

void project_qkv(ThreadPool& pool, const float* x, int m, const Attention& attention, float* q, float* k, float* v) {
    const transcribe_math::Product products[] = {{attention.query.weight, attention.query.bias, q},
                                                 {attention.key.weight, attention.key.bias, k},
                                                 {attention.value.weight, attention.value.bias, v}};
    transcribe_math::matmul(pool, x, m, products);
}

void norm(const float* x, int m, int d, const Norm& layer, float* y) {
    transcribe_math::layer_norm(x, m, d, layer.weight, layer.bias, norm_eps, y);
}

void add_mlp(ThreadPool& pool, const Norm& ln, const Mlp& mlp, float* x, int m, int d, std::vector<float>& normed,
             std::vector<float>& hidden, std::vector<float>& out) {
    const std::size_t rows = static_cast<std::size_t>(m);
    float* h = scratch(normed, rows * d);
    float* up = scratch(hidden, rows * 4 * d);
    float* down = scratch(out, rows * d);
    norm(x, m, d, ln, h);
    linear(pool, h, m, mlp.up, up);
    transcribe_math::gelu(up, static_cast<std::int64_t>(rows) * 4 * d);
    linear(pool, up, m, mlp.down, down);
    transcribe_math::add(x, down, static_cast<std::int64_t>(rows) * d);
}

void split_heads(const float* x, int m, int d, int heads, float scale, float* out) {
    const int dh = d / heads;
    for (int h = 0; h < heads; ++h) {
        for (int i = 0; i < m; ++i) {
            const float* from = x + static_cast<std::size_t>(i) * d + h * dh;
            float* to = out + (static_cast<std::size_t>(h) * m + i) * dh;
            for (int c = 0; c < dh; ++c) to[c] = from[c] * scale;
        }
    }
}

void split_heads_transposed(const float* x, int m, int d, int heads, float* out) {
    const int dh = d / heads;
    for (int i = 0; i < m; ++i) {
        for (int h = 0; h < heads; ++h) {
            const float* from = x + static_cast<std::size_t>(i) * d + h * dh;
            float* to = out + static_cast<std::size_t>(h) * dh * m + i;
            for (int c = 0; c < dh; ++c) to[static_cast<std::size_t>(c) * m] = from[c];
        }
    }
}

void merge_heads(const float* x, int m, int d, int heads, float* out) {
    const int dh = d / heads;
    for (int h = 0; h < heads; ++h) {
        for (int i = 0; i < m; ++i) {
            const float* from = x + (static_cast<std::size_t>(h) * m + i) * dh;
            std::copy(from, from + dh, out + static_cast<std::size_t>(i) * d + h * dh);
        }
    }
}

namespace {

// Queries are taken in blocks, so that the scores of one block stay small
// and the blocks of all heads spread over the pool.
constexpr int query_block = 128;

template <class Block>
void per_query_block(ThreadPool& pool, int heads, int n, const Block& block) {
    const int blocks = (n + query_block - 1) / query_block;
    pool.parallel_for(static_cast<std::int64_t>(heads) * blocks, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t task = begin; task < end; ++task) {
            const int first = static_cast<int>(task % blocks) * query_block;
            block(static_cast<int>(task / blocks), first, std::min(query_block, n - first));
        }
    });
}

float* scores_for(int rows, int t) {
    return transcribe_math::thread_scratch<float>(transcribe_math::ScratchUse::attention_scores,
                                                  static_cast<std::size_t>(rows) * t);
}

}  // namespace

void attend(ThreadPool& pool, const float* q, const float* kt, const float* v, int heads, int n, int t, int dh,
            float* out) {
    per_query_block(pool, heads, n, [&](int h, int first, int rows) {
        const std::size_t head_rows = static_cast<std::size_t>(h) * n + first;
        const std::size_t head_keys = static_cast<std::size_t>(h) * t * dh;
        float* scores = scores_for(rows, t);
        transcribe_math::multiply(q + head_rows * dh, rows, dh, kt + head_keys, t, t, scores, t);
        for (int i = 0; i < rows; ++i) transcribe_math::softmax(scores + static_cast<std::size_t>(i) * t, t);
        transcribe_math::multiply(scores, rows, t, v + head_keys, dh, dh, out + head_rows * dh, dh);
    });
}

void attend_few(ThreadPool& pool, const float* q, const void* k, const void* vt, WeightType type, int heads, int n,
                int t, int dh, float* out) {
    const std::size_t value_bytes = type == WeightType::f16 ? 2 : 4;
    per_query_block(pool, heads, n, [&](int h, int first, int rows) {
        const std::size_t head_rows = static_cast<std::size_t>(h) * n + first;
        const std::size_t head_keys = static_cast<std::size_t>(h) * t * dh * value_bytes;
        const Weights keys{type, static_cast<const char*>(k) + head_keys, t, dh};
        const Weights values{type, static_cast<const char*>(vt) + head_keys, dh, t};
        float* scores = scores_for(rows, t);
        transcribe_math::matmul(pool, q + head_rows * dh, rows, keys, nullptr, scores);
        for (int i = 0; i < rows; ++i) transcribe_math::softmax(scores + static_cast<std::size_t>(i) * t, t);
        transcribe_math::matmul(pool, scores, rows, values, nullptr, out + head_rows * dh);
    });
}

}  // namespace transcribe_impl::whisper
