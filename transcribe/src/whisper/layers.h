#pragma once
// The pieces both halves of the transformer are made of: linear layers,
// layer norms, the MLP, and multi-head attention over whole buffers, all on
// row-major float buffers of m rows.
#include <vector>

#include "math/tensor_ops.h"
#include "whisper/model_layout.h"

namespace transcribe_impl::whisper {

using transcribe_math::ThreadPool;

inline constexpr float norm_eps = 1e-5f;

// Grows a scratch buffer to at least n floats; it never shrinks, so steady
// use allocates nothing.
float* scratch(std::vector<float>& buffer, std::size_t n);

// Gives scratch buffers' memory back, so that an idle model does not hold
// the activations of its longest run.
template <class... Buffers>
void release_buffers(Buffers&... buffers) {
    (Buffers().swap(buffers), ...);
}

void linear(ThreadPool& pool, const float* x, int m, const Linear& layer, float* y);
// The attention's query, key and value projections of the same x together.
void project_qkv(ThreadPool& pool, const float* x, int m, const Attention& attention, float* q, float* k, float* v);
void norm(const float* x, int m, int d, const Norm& layer, float* y);
// x += mlp(norm(x)); hidden holds m rows of 4 d.
void add_mlp(ThreadPool& pool, const Norm& ln, const Mlp& mlp, float* x, int m, int d, std::vector<float>& normed,
             std::vector<float>& hidden, std::vector<float>& out);

// m rows of d features to heads blocks of m rows by d / heads, each value
// multiplied by scale; and back.
void split_heads(const float* x, int m, int d, int heads, float scale, float* out);
void split_heads_transposed(const float* x, int m, int d, int heads, float* out);  // heads blocks of dh rows by m
void merge_heads(const float* x, int m, int d, int heads, float* out);

// Attention without a mask: for each head, softmax(q k^T) v, with the
// queries already scaled. q: heads blocks of n rows by dh; kt: heads blocks
// of dh rows by t (the keys transposed); v: heads blocks of t rows by dh; out
// like q. Laid out so, keys and values are read in place by the products.
void attend(ThreadPool& pool, const float* q, const float* kt, const float* v, int heads, int n, int t, int dh,
            float* out);
// The same for a few queries over keys and values kept as weight matrices of
// the given type (F32 or F16), which products of a few rows read straight
// from memory: k heads blocks of t rows by dh, vt heads blocks of dh rows by t.
void attend_few(ThreadPool& pool, const float* q, const void* k, const void* vt, transcribe_math::WeightType type,
                int heads, int n, int t, int dh, float* out);

}  // namespace transcribe_impl::whisper
