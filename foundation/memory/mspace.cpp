/*
 * Carves regions into chunks whose head word holds the size and two flags, one for the chunk
 * itself and one for the chunk before it. A free chunk repeats its size in the next chunk's
 * prev_foot, so that freeing can merge in both directions. Requests are served from the small
 * bins, the size trees, the victim dv or the top, and sys_alloc asks the mmap callback for a
 * region when these fail. The State record lives inside the first region. Nothing here locks, so
 * callers must serialise the calls that change or walk one heap.
 */
#include "foundation/memory/mspace.h"

#include "foundation/error/error.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kelvaron {

void* const MSPACE_MFAIL = reinterpret_cast<void*>(~uintptr_t(0));

namespace mspace_internal {

constexpr size_t SIZE_T_SIZE = sizeof(size_t);
constexpr size_t CHUNK_ALIGN_MASK = 7;
constexpr size_t CHUNK_OVERHEAD = SIZE_T_SIZE;
// A directly mapped chunk has no following chunk whose prev_foot it could use for data, so it
// loses two words instead of one.
constexpr size_t MMAP_CHUNK_OVERHEAD = 2 * SIZE_T_SIZE;
constexpr size_t MMAP_FOOT_PAD = 4 * SIZE_T_SIZE;
constexpr size_t MIN_CHUNK_SIZE = 32;
constexpr size_t MAX_SIZE_T = ~size_t(0);
// Leaves 128 bytes below the top of the size range, so that padding an accepted request cannot
// wrap around.
constexpr size_t MAX_REQUEST = size_t(0) - (MIN_CHUNK_SIZE << 2);
constexpr size_t MIN_REQUEST = MIN_CHUNK_SIZE - CHUNK_OVERHEAD - 1;

constexpr size_t PINUSE_BIT = 1;
constexpr size_t CINUSE_BIT = 2;
constexpr size_t INUSE_BITS = PINUSE_BIT | CINUSE_BIT;
constexpr size_t FLAG_BITS = 7;
// Reads as an 8-byte chunk in use whose predecessor is in use too, so no neighbour tries to merge
// with it.
constexpr size_t FENCEPOST_HEAD = INUSE_BITS | SIZE_T_SIZE;
constexpr size_t MMAPPED_FOOT_BIT = 1;

constexpr unsigned NSMALLBINS = 32;
constexpr unsigned NTREEBINS = 32;
constexpr unsigned SMALLBIN_SHIFT = 3;
constexpr unsigned TREEBIN_SHIFT = 8;
constexpr size_t MIN_LARGE_SIZE = size_t(1) << TREEBIN_SHIFT;
constexpr size_t MAX_SMALL_SIZE = MIN_LARGE_SIZE - 1;
// This comes to 240 bytes: 240 pads to 248, the size of the last small bin, while 241 pads to 256
// and belongs to the trees.
constexpr size_t MAX_SMALL_REQUEST = MAX_SMALL_SIZE - CHUNK_ALIGN_MASK - CHUNK_OVERHEAD;

constexpr unsigned USE_MMAP_BIT = 1;
constexpr unsigned USE_NONCONTIGUOUS_BIT = 4;
constexpr unsigned EXTERN_BIT = 8;

// A chunk's size word. The owner of a live chunk may read its size without the
// mspace's lock (mspace_inuse_size) while the chunk's neighbours, freed or
// taken under the lock, rewrite the word's bit for the previous chunk: so the
// word is read and written whole, as a relaxed atomic (a plain move here).
struct HeadWord {
	std::atomic<size_t> word;

	operator size_t() const { return word.load(std::memory_order_relaxed); }
	HeadWord& operator=(size_t v)
	{
		word.store(v, std::memory_order_relaxed);
		return *this;
	}
	// A separate load and store, not one atomic step: two writers at once could lose a flag, so
	// writers must hold the heap's lock.
	HeadWord& operator|=(size_t v) { return *this = *this | v; }
	HeadWord& operator&=(size_t v) { return *this = *this & v; }
};
static_assert(sizeof(HeadWord) == sizeof(size_t), "a chunk's size word is one word");

// Chunks overlap by one word: prev_foot holds the previous chunk's size while that one is free,
// and is the tail of its data while it is in use. The links fd and bk lie in the caller's memory
// and mean something only in a free chunk.
struct Chunk {
	size_t prev_foot;
	HeadWord head;
	Chunk* fd;
	Chunk* bk;
};

// The first four fields must match Chunk, since free chunks are cast between the two. The extra
// fields fit because tree chunks are at least 256 bytes.
struct TreeChunk {
	size_t prev_foot;
	HeadWord head;
	TreeChunk* fd;
	TreeChunk* bk;
	TreeChunk* child[2];
	TreeChunk* parent;
	unsigned index;
};

// The record in State describes the region that holds the top. The record of an older region lies
// at that region's own end, written when add_segment closed it.
struct Segment {
	char* base;
	size_t size;
	Segment* next;
	unsigned sflags;
};

struct State {
	unsigned smallmap;
	unsigned treemap;
	// The victim is a free chunk kept out of all bins, usually the rest of the last split. When
	// there is none, dvsize is 0, and no request fits it.
	size_t dvsize;
	Chunk* dv;
	size_t topsize;
	char* least_addr;
	Chunk* top;
	// When a free makes the top larger than this, sys_trim runs.
	size_t trim_check;
	size_t magic;
	// Small bins are null-terminated lists through fd and bk; only the first
	// NSMALLBINS slots are used.
	Chunk* smallbins[(NSMALLBINS + 1) * 2];
	TreeChunk* treebins[NTREEBINS];
	size_t footprint;
	size_t max_footprint;
	unsigned mflags;
	Segment seg;
	mspace_mmap_fn mmap;
	mspace_munmap_fn munmap;
	void* userdata;
};

struct Params {
	size_t magic;
	size_t page_size;
	size_t granularity;
	size_t mmap_threshold;
	size_t trim_threshold;
	unsigned default_mflags;
};

Params params = {0, 0, 0, 0, 0, 0};

// Adds the one-word overhead and rounds up to 8: a request of 100 becomes a chunk of 112.
constexpr size_t pad_request(size_t req) { return (req + CHUNK_OVERHEAD + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK; }
constexpr size_t request2size(size_t req) { return req < MIN_REQUEST ? MIN_CHUNK_SIZE : pad_request(req); }

// Constants, not values computed at start-up: heaps are created from static
// objects' constructors too, which may run before this file's initialisers.
constexpr size_t MSTATE_SIZE = pad_request(sizeof(State));
constexpr size_t SEGMENT_SIZE = pad_request(sizeof(Segment));
// Held back behind the top in every region, so that add_segment can write a segment record and
// fenceposts there without needing memory at that moment.
constexpr size_t TOP_FOOT_SIZE = SEGMENT_SIZE + MIN_CHUNK_SIZE;
static_assert(sizeof(State) <= 928, "the state record must fit a 936-byte chunk");

void ensure_params()
{
	if (params.magic != 0)
		return;
	params.page_size = 4096;
	params.granularity = 2 * 1024 * 1024;
	params.mmap_threshold = 256 * 1024;
	params.trim_threshold = 2 * 1024 * 1024;
	params.default_mflags = USE_MMAP_BIT | USE_NONCONTIGUOUS_BIT;
	if ((params.page_size & (params.page_size - 1)) != 0 || (params.granularity & (params.granularity - 1)) != 0)
		abort();
	params.magic = 0x58585858;
}

inline Chunk* mem2chunk(const void* mem) { return reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(mem)) - 2 * SIZE_T_SIZE); }
inline void* chunk2mem(const void* p) { return const_cast<char*>(static_cast<const char*>(p)) + 2 * SIZE_T_SIZE; }
inline size_t align_offset(const void* a)
{
	size_t u = reinterpret_cast<uintptr_t>(a) & CHUNK_ALIGN_MASK;
	return u == 0 ? 0 : (8 - u) & CHUNK_ALIGN_MASK;
}
inline Chunk* align_as_chunk(char* a) { return reinterpret_cast<Chunk*>(a + align_offset(chunk2mem(a))); }
inline Chunk* chunk_plus(void* p, size_t s) { return reinterpret_cast<Chunk*>(static_cast<char*>(p) + s); }
inline Chunk* chunk_minus(void* p, size_t s) { return reinterpret_cast<Chunk*>(static_cast<char*>(p) - s); }

inline size_t chunksize(const void* p) { return static_cast<const Chunk*>(p)->head & ~FLAG_BITS; }
inline bool cinuse(const Chunk* p) { return (p->head & CINUSE_BIT) != 0; }
inline bool pinuse(const Chunk* p) { return (p->head & PINUSE_BIT) != 0; }
// The foot may be tested only when the previous-in-use flag is clear; otherwise it is the previous
// chunk's data. Real sizes are multiples of 8, which leaves its lowest bit free as a mark.
inline bool is_mmapped(const Chunk* p) { return !pinuse(p) && (p->prev_foot & MMAPPED_FOOT_BIT) != 0; }
inline Chunk* next_chunk(Chunk* p) { return chunk_plus(p, chunksize(p)); }

// Keeps this chunk's flag for its predecessor, unlike set_inuse_and_pinuse, which is for chunks
// taken from the free lists: their predecessor is in use, because free neighbours are merged.
inline void set_inuse(Chunk* p, size_t s)
{
	p->head = (p->head & PINUSE_BIT) | s | CINUSE_BIT;
	chunk_plus(p, s)->head |= PINUSE_BIT;
}
inline void set_inuse_and_pinuse(Chunk* p, size_t s)
{
	p->head = s | PINUSE_BIT | CINUSE_BIT;
	chunk_plus(p, s)->head |= PINUSE_BIT;
}
// Leaves the next chunk's head alone, for a split whose remainder stays free or for a chunk whose
// successor gets its head elsewhere.
inline void set_size_and_pinuse_of_inuse_chunk(Chunk* p, size_t s) { p->head = s | PINUSE_BIT | CINUSE_BIT; }
inline void set_size_and_pinuse_of_free_chunk(Chunk* p, size_t s)
{
	// The predecessor flag can be set outright, since a free chunk never follows another free one.
	// The foot written next lets a later free of the following chunk find this one's start.
	p->head = s | PINUSE_BIT;
	chunk_plus(p, s)->prev_foot = s;
}
inline void set_free_with_pinuse(Chunk* p, size_t s, Chunk* n)
{
	n->head &= ~PINUSE_BIT;
	set_size_and_pinuse_of_free_chunk(p, s);
}

inline bool is_small(size_t s) { return (s >> SMALLBIN_SHIFT) < NSMALLBINS; }
inline unsigned small_index(size_t s) { return static_cast<unsigned>(s >> SMALLBIN_SHIFT); }
inline unsigned idx2bit(unsigned i) { return 1u << i; }
inline unsigned least_bit(unsigned x) { return x & (0u - x); }
// A mask of all bits above the lowest set bit of x: 4 gives 0xFFFFFFF8.
inline unsigned left_bits(unsigned x) { return (x << 1) | (0u - (x << 1)); }
inline unsigned bit2idx(unsigned x) { return static_cast<unsigned>(__builtin_ctz(x)); }

// Gives each power of two a pair of bins, split at its midpoint: 512 to 767 go to bin 2, 768 to
// 1023 to bin 3. The last bin takes everything from 12 MiB up.
inline unsigned compute_tree_index(size_t s)
{
	size_t x = s >> TREEBIN_SHIFT;
	if (x == 0)
		return 0;
	if (x > 0xFFFF)
		return NTREEBINS - 1;
	unsigned k = 63u - static_cast<unsigned>(__builtin_clzll(x));
	return (k << 1) + static_cast<unsigned>((s >> (k + (TREEBIN_SHIFT - 1))) & 1);
}
// The shift that brings the highest size bit not fixed by the bin to the top of the word. For bin
// 2 it is 56, which moves bit 7 to bit 63. The last bin has no fixed prefix, so its keys start at
// bit 63.
inline unsigned leftshift_for_tree_index(unsigned i)
{
	return i == NTREEBINS - 1 ? 0 : static_cast<unsigned>((SIZE_T_SIZE * 8 - 1) - ((i >> 1) + TREEBIN_SHIFT - 2));
}
inline TreeChunk* leftmost_child(TreeChunk* t) { return t->child[0] ? t->child[0] : t->child[1]; }

// Rounds strictly upwards: one byte below 2 MiB gives 2 MiB, and exactly 2 MiB gives 4 MiB. An
// overflowing sum wraps to a small value, which the callers detect by comparing with the request.
inline size_t granularity_align(size_t s) { return (s + params.granularity) & ~(params.granularity - 1); }

inline bool segment_holds(const Segment* sp, const void* a)
{
	return static_cast<const char*>(a) >= sp->base && static_cast<const char*>(a) < sp->base + sp->size;
}
Segment* segment_holding(State* m, const void* a)
{
	for (Segment* sp = &m->seg; sp; sp = sp->next)
		if (segment_holds(sp, a))
			return sp;
	return nullptr;
}
// Whether a segment record lies inside ss. Cutting off the end of such a region could take the
// record with it and break the list.
bool has_segment_link(State* m, const Segment* ss)
{
	for (Segment* sp = &m->seg; sp; sp = sp->next)
		if (segment_holds(ss, sp))
			return true;
	return false;
}
inline bool is_callback_segment(const Segment* sp) { return (sp->sflags & USE_MMAP_BIT) != 0; }
inline bool is_extern_segment(const Segment* sp) { return (sp->sflags & EXTERN_BIT) != 0; }

void corruption(State* m)
{
	// The heap's own bookkeeping is broken: nothing it holds can be trusted.
	KV_ERROR("mspace %p is corrupted", static_cast<void*>(m));
}

inline bool ok_address(State* m, const void* a) { return static_cast<const char*>(a) >= m->least_addr; }

// Small bins.
void insert_small_chunk(State* m, Chunk* p, size_t s)
{
	// Each small bin holds a single size, eight times its index, so no search within a bin is
	// needed.
	unsigned i = small_index(s);
	Chunk*& head = m->smallbins[i];
	p->fd = head;
	p->bk = nullptr;
	if (head)
		head->bk = p;
	head = p;
	m->smallmap |= idx2bit(i);
}

void unlink_small_chunk(State* m, Chunk* p, size_t s)
{
	unsigned i = small_index(s);
	if (p->bk)
		p->bk->fd = p->fd;
	else
		m->smallbins[i] = p->fd;
	if (p->fd)
		p->fd->bk = p->bk;
	// The map must agree with the bins, because malloc takes a chunk from a marked bin without
	// testing for null.
	if (!m->smallbins[i])
		m->smallmap &= ~idx2bit(i);
}

Chunk* unlink_first_small_chunk(State* m, unsigned i)
{
	Chunk* p = m->smallbins[i];
	m->smallbins[i] = p->fd;
	if (p->fd)
		p->fd->bk = nullptr;
	else
		m->smallmap &= ~idx2bit(i);
	return p;
}

// Tree bins: a bitwise trie per bin keyed on the size bits below the bin's
// leading bits; chunks of equal size hang off one trie node in a ring.
void insert_large_chunk(State* m, TreeChunk* x, size_t s)
{
	unsigned i = compute_tree_index(s);
	TreeChunk** h = &m->treebins[i];
	x->index = i;
	x->child[0] = x->child[1] = nullptr;
	if (!(m->treemap & idx2bit(i))) {
		m->treemap |= idx2bit(i);
		*h = x;
		// The root's parent is its bin slot, so that a non-null parent marks a trie node.
		x->parent = reinterpret_cast<TreeChunk*>(h);
		x->fd = x->bk = x;
		return;
	}
	TreeChunk* t = *h;
	size_t k = s << leftshift_for_tree_index(i);
	for (;;) {
		if (chunksize(t) != s) {
			// The top bit of k picks the branch, and each level uses up one more size bit. A
			// node's own size only has to share the prefix of its path, so a parent may be larger
			// or smaller than its children.
			TreeChunk** c = &t->child[(k >> (SIZE_T_SIZE * 8 - 1)) & 1];
			k <<= 1;
			if (*c) {
				t = *c;
			} else {
				*c = x;
				x->parent = t;
				x->fd = x->bk = x;
				return;
			}
		} else {
			// An equal size joins the ring behind the node already in the trie. The null parent
			// tells unlink_large_chunk that this chunk has no place of its own in the trie.
			TreeChunk* f = t->fd;
			t->fd = f->bk = x;
			x->fd = f;
			x->bk = t;
			x->parent = nullptr;
			return;
		}
	}
}

void unlink_large_chunk(State* m, TreeChunk* x)
{
	TreeChunk* xp = x->parent;
	TreeChunk* r;
	// A ring member of the same size can take over the node's place directly.
	if (x->bk != x) {
		TreeChunk* f = x->fd;
		r = x->bk;
		f->bk = r;
		r->fd = f;
	} else {
		// Without a twin, a leaf from below replaces the node. Any descendant will do, since all
		// share the prefix that the node's position requires.
		TreeChunk** rp = &x->child[1];
		if ((r = *rp) != nullptr || (r = *(rp = &x->child[0])) != nullptr) {
			TreeChunk** cp;
			while (*(cp = &r->child[1]) != nullptr || *(cp = &r->child[0]) != nullptr)
				r = *(rp = cp);
			*rp = nullptr;
		}
	}
	if (!xp)
		return;
	TreeChunk** h = &m->treebins[x->index];
	if (x == *h) {
		if ((*h = r) == nullptr)
			m->treemap &= ~idx2bit(x->index);
	} else if (xp->child[0] == x) {
		xp->child[0] = r;
	} else {
		xp->child[1] = r;
	}
	if (r) {
		r->parent = xp;
		// The children are read only now, after the replacement leaf was cut from its old slot;
		// otherwise a direct child could become its own child.
		if (TreeChunk* c0 = x->child[0]) {
			r->child[0] = c0;
			c0->parent = r;
		}
		if (TreeChunk* c1 = x->child[1]) {
			r->child[1] = c1;
			c1->parent = r;
		}
	}
}

void insert_chunk(State* m, Chunk* p, size_t s)
{
	if (is_small(s))
		insert_small_chunk(m, p, s);
	else
		insert_large_chunk(m, reinterpret_cast<TreeChunk*>(p), s);
}

void unlink_chunk(State* m, Chunk* p, size_t s)
{
	if (is_small(s))
		unlink_small_chunk(m, p, s);
	else
		unlink_large_chunk(m, reinterpret_cast<TreeChunk*>(p));
}

void replace_dv(State* m, Chunk* p, size_t s)
{
	// The old victim is in no bin, so it must be filed before it is overwritten or its memory
	// would be lost.
	if (m->dvsize != 0)
		insert_chunk(m, m->dv, m->dvsize);
	m->dvsize = s;
	m->dv = p;
}

void init_top(State* m, Chunk* p, size_t psize)
{
	size_t offset = align_offset(chunk2mem(p));
	p = chunk_plus(p, offset);
	psize -= offset;
	m->top = p;
	m->topsize = psize;
	p->head = psize | PINUSE_BIT;
	// Marks the end of the top; the top foot follows it.
	chunk_plus(p, psize)->head = TOP_FOOT_SIZE;
	m->trim_check = params.trim_threshold;
}

// The smallest tree chunk, split for a small request.
void* tmalloc_small(State* m, size_t nb)
{
	// Every tree chunk is larger than a small request, so the lowest marked bin holds the best
	// fit. Going left where possible passes the smallest chunk in it.
	unsigned i = bit2idx(least_bit(m->treemap));
	TreeChunk* v = m->treebins[i];
	TreeChunk* t = v;
	size_t rsize = chunksize(t) - nb;
	while ((t = leftmost_child(t)) != nullptr) {
		size_t trem = chunksize(t) - nb;
		if (trem < rsize) {
			rsize = trem;
			v = t;
		}
	}
	Chunk* vc = reinterpret_cast<Chunk*>(v);
	Chunk* r = chunk_plus(vc, nb);
	unlink_large_chunk(m, v);
	// A rest below 32 bytes cannot form a chunk of its own, so the caller gets it as extra usable
	// space.
	if (rsize < MIN_CHUNK_SIZE) {
		set_inuse_and_pinuse(vc, rsize + nb);
	} else {
		set_size_and_pinuse_of_inuse_chunk(vc, nb);
		set_size_and_pinuse_of_free_chunk(r, rsize);
		replace_dv(m, r, rsize);
	}
	return chunk2mem(vc);
}

// Best fit from the trees for a large request, if it fits better than the victim.
void* tmalloc_large(State* m, size_t nb)
{
	TreeChunk* v = nullptr;
	// The largest remainder that still counts as a fit. A chunk that is too small wraps to
	// something bigger: for nb 1024, a 1000-byte chunk gives minus 24, above the starting minus
	// 1024, so one comparison rejects it.
	size_t rsize = size_t(0) - nb;
	TreeChunk* t;
	unsigned idx = compute_tree_index(nb);
	if ((t = m->treebins[idx]) != nullptr) {
		size_t sizebits = nb << leftshift_for_tree_index(idx);
		TreeChunk* rst = nullptr;
		for (;;) {
			size_t trem = chunksize(t) - nb;
			if (trem < rsize) {
				v = t;
				if ((rsize = trem) == 0)
					break;
			}
			TreeChunk* rt = t->child[1];
			t = t->child[(sizebits >> (SIZE_T_SIZE * 8 - 1)) & 1];
			// Remembers the deepest right branch not taken. If the exact path ends, the sizes
			// there are the smallest ones above nb in this bin outside the path walked.
			if (rt && rt != t)
				rst = rt;
			if (!t) {
				t = rst;
				break;
			}
			sizebits <<= 1;
		}
	}
	if (!t && !v) {
		// Nothing in nb's own bin fits, so take the next marked bin above; all its chunks are
		// large enough.
		unsigned leftbits = left_bits(idx2bit(idx)) & m->treemap;
		if (leftbits)
			t = m->treebins[bit2idx(least_bit(leftbits))];
	}
	while (t) {
		size_t trem = chunksize(t) - nb;
		if (trem < rsize) {
			rsize = trem;
			v = t;
		}
		t = leftmost_child(t);
	}
	// If the victim is too small, dvsize - nb wraps to a huge value and the tree chunk wins. If
	// the victim fits at least as closely, null is returned and the caller uses it.
	if (v && rsize < m->dvsize - nb) {
		Chunk* vc = reinterpret_cast<Chunk*>(v);
		Chunk* r = chunk_plus(vc, nb);
		unlink_large_chunk(m, v);
		if (rsize < MIN_CHUNK_SIZE) {
			set_inuse_and_pinuse(vc, rsize + nb);
		} else {
			set_size_and_pinuse_of_inuse_chunk(vc, nb);
			set_size_and_pinuse_of_free_chunk(r, rsize);
			insert_chunk(m, r, rsize);
		}
		return chunk2mem(vc);
	}
	return nullptr;
}

void* call_mmap(State* m, size_t size)
{
	void* p = m->mmap ? m->mmap(size, m->userdata) : MSPACE_MFAIL;
	return p ? p : MSPACE_MFAIL;
}

int call_munmap(State* m, void* p, size_t size) { return m->munmap ? m->munmap(p, size, m->userdata) : -1; }

void* mmap_alloc(State* m, size_t nb)
{
	// Room beyond the request for the foot pad, the header words and alignment.
	size_t mmsize = granularity_align(nb + 6 * SIZE_T_SIZE + CHUNK_ALIGN_MASK);
	if (mmsize <= nb)
		return nullptr;
	char* mm = static_cast<char*>(call_mmap(m, mmsize));
	if (mm == MSPACE_MFAIL)
		return nullptr;
	size_t offset = align_offset(chunk2mem(mm));
	size_t psize = mmsize - offset - MMAP_FOOT_PAD;
	Chunk* p = reinterpret_cast<Chunk*>(mm + offset);
	// Keeps the distance from the region's start, so that dl_mspace_free can work out the whole
	// region again. The region joins no segment.
	p->prev_foot = offset | MMAPPED_FOOT_BIT;
	p->head = psize | CINUSE_BIT;
	chunk_plus(p, psize)->head = FENCEPOST_HEAD;
	chunk_plus(p, psize + SIZE_T_SIZE)->head = 0;
	if (mm < m->least_addr)
		m->least_addr = mm;
	m->footprint += mmsize;
	if (m->footprint > m->max_footprint)
		m->max_footprint = m->footprint;
	return chunk2mem(p);
}

// Serves a request from a new region that ends where an existing one begins. The request goes at
// the new base, and the rest merges with the old first chunk when that is the top, the victim or
// otherwise free.
void* prepend_alloc(State* m, char* newbase, char* oldbase, size_t nb)
{
	Chunk* p = align_as_chunk(newbase);
	Chunk* oldfirst = align_as_chunk(oldbase);
	size_t psize = reinterpret_cast<char*>(oldfirst) - reinterpret_cast<char*>(p);
	Chunk* q = chunk_plus(p, nb);
	size_t qsize = psize - nb;
	set_size_and_pinuse_of_inuse_chunk(p, nb);
	if (oldfirst == m->top) {
		size_t tsize = m->topsize += qsize;
		m->top = q;
		q->head = tsize | PINUSE_BIT;
	} else if (oldfirst == m->dv) {
		size_t dsize = m->dvsize += qsize;
		m->dv = q;
		set_size_and_pinuse_of_free_chunk(q, dsize);
	} else {
		if (!cinuse(oldfirst)) {
			size_t nsize = chunksize(oldfirst);
			unlink_chunk(m, oldfirst, nsize);
			oldfirst = chunk_plus(oldfirst, nsize);
			qsize += nsize;
		}
		set_free_with_pinuse(q, qsize, oldfirst);
		insert_chunk(m, q, qsize);
	}
	return chunk2mem(p);
}

// Closes the segment of the old top with a segment record and fenceposts and
// makes the new region the top.
void add_segment(State* m, char* tbase, size_t tsize, unsigned mmapped)
{
	char* old_top = reinterpret_cast<char*>(m->top);
	Segment* oldsp = segment_holding(m, old_top);
	char* old_end = oldsp->base + oldsp->size;
	size_t ssize = SEGMENT_SIZE;
	char* rawsp = old_end - (ssize + 4 * SIZE_T_SIZE + CHUNK_ALIGN_MASK);
	size_t offset = align_offset(chunk2mem(rawsp));
	char* asp = rawsp + offset;
	// If fewer than 32 bytes would be left before the record, they could not stand as a free
	// chunk, so the record starts at the old top and more fenceposts fill the end.
	char* csp = asp < old_top + MIN_CHUNK_SIZE ? old_top : asp;
	Chunk* sp = reinterpret_cast<Chunk*>(csp);
	Segment* ss = static_cast<Segment*>(chunk2mem(sp));
	Chunk* p = chunk_plus(sp, ssize);

	init_top(m, reinterpret_cast<Chunk*>(tbase), tsize - TOP_FOOT_SIZE);
	set_size_and_pinuse_of_inuse_chunk(sp, ssize);
	*ss = m->seg;
	m->seg.base = tbase;
	m->seg.size = tsize;
	m->seg.sflags = mmapped;
	m->seg.next = ss;

	for (;;) {
		Chunk* nextp = chunk_plus(p, SIZE_T_SIZE);
		p->head = FENCEPOST_HEAD;
		if (reinterpret_cast<char*>(&nextp->head) < old_end)
			p = nextp;
		else
			break;
	}
	// What remains of the old top becomes an ordinary free chunk. This also clears the record
	// chunk's flag for its predecessor, which was set above.
	if (csp != old_top) {
		Chunk* q = reinterpret_cast<Chunk*>(old_top);
		size_t psize = csp - old_top;
		Chunk* tn = chunk_plus(q, psize);
		set_free_with_pinuse(q, psize, tn);
		insert_chunk(m, q, psize);
	}
}

void* sys_alloc(State* m, size_t nb)
{
	ensure_params();
	// Requests from 256 KiB up get a region of their own, which goes back to the callback as soon
	// as they are freed. If that mapping fails, the ordinary path below is still tried.
	if ((m->mflags & USE_MMAP_BIT) && nb >= params.mmap_threshold) {
		if (void* mem = mmap_alloc(m, nb))
			return mem;
	}
	// The foot and the extra byte make the new top larger than nb, as the strict comparison at the
	// end needs. A request of 100000 bytes maps 2 MiB.
	size_t asize = granularity_align(nb + TOP_FOOT_SIZE + 1);
	if (asize <= nb)
		return nullptr;
	char* tbase = static_cast<char*>(call_mmap(m, asize));
	if (tbase == MSPACE_MFAIL)
		return nullptr;
	size_t tsize = asize;
	unsigned mmap_flag = USE_MMAP_BIT;
	m->footprint += tsize;
	if (m->footprint > m->max_footprint)
		m->max_footprint = m->footprint;

	Segment* sp = &m->seg;
	while (sp && tbase != sp->base + sp->size)
		sp = sp->next;
	// The region continues the segment that holds the top, so the top simply grows. The caller's
	// first buffer is excluded, because it must never be given back as part of a mapped region.
	if (sp && !is_extern_segment(sp) && (sp->sflags & USE_MMAP_BIT) == mmap_flag && segment_holds(sp, m->top)) {
		sp->size += tsize;
		init_top(m, m->top, m->topsize + tsize);
	} else {
		if (tbase < m->least_addr)
			m->least_addr = tbase;
		sp = &m->seg;
		while (sp && sp->base != tbase + tsize)
			sp = sp->next;
		if (sp && !is_extern_segment(sp) && (sp->sflags & USE_MMAP_BIT) == mmap_flag) {
			char* oldbase = sp->base;
			sp->base = tbase;
			sp->size += tsize;
			return prepend_alloc(m, tbase, oldbase, nb);
		}
		add_segment(m, tbase, tsize, mmap_flag);
	}

	if (nb < m->topsize) {
		size_t rsize = m->topsize -= nb;
		Chunk* p = m->top;
		Chunk* r = m->top = chunk_plus(p, nb);
		r->head = rsize | PINUSE_BIT;
		set_size_and_pinuse_of_inuse_chunk(p, nb);
		return chunk2mem(p);
	}
	return nullptr;
}

size_t release_unused_segments(State* m)
{
	size_t released = 0;
	Segment* pred = &m->seg;
	Segment* sp = pred->next;
	while (sp) {
		char* base = sp->base;
		size_t size = sp->size;
		Segment* next = sp->next;
		if (is_callback_segment(sp) && !is_extern_segment(sp)) {
			Chunk* p = align_as_chunk(base);
			size_t psize = chunksize(p);
			// A free first chunk that reaches the region's foot means nothing in the region is in
			// use, since free neighbours are always merged.
			if (!cinuse(p) && reinterpret_cast<char*>(p) + psize >= base + size - TOP_FOOT_SIZE) {
				TreeChunk* tp = reinterpret_cast<TreeChunk*>(p);
				if (p == m->dv) {
					m->dv = nullptr;
					m->dvsize = 0;
				} else {
					unlink_large_chunk(m, tp);
				}
				if (call_munmap(m, base, size) == 0) {
					released += size;
					m->footprint -= size;
					// The record lived in the released region: unlink it.
					sp = pred;
					sp->next = next;
				} else {
					// The callback refused, so the chunk must be findable again. It goes straight
					// to the trees because mapped regions are at least 2 MiB.
					insert_large_chunk(m, tp, psize);
				}
			}
		}
		pred = sp;
		sp = next;
	}
	return released;
}

size_t sys_trim(State* m, size_t pad)
{
	size_t released = 0;
	ensure_params();
	if (pad < MAX_REQUEST && m->top) {
		pad += TOP_FOOT_SIZE;
		if (m->topsize > pad) {
			size_t unit = params.granularity;
			// Whole units only, always leaving some of the top: with 5 MiB beyond the pad and 2
			// MiB units, 4 MiB are given up and 1 MiB stays.
			size_t extra = ((m->topsize - pad + (unit - 1)) / unit - 1) * unit;
			Segment* sp = segment_holding(m, m->top);
			if (extra > 0 && sp && !is_extern_segment(sp) && is_callback_segment(sp) && sp->size >= extra &&
			    !has_segment_link(m, sp)) {
				size_t newsize = sp->size - extra;
				if (call_munmap(m, sp->base + newsize, extra) == 0)
					released = extra;
			}
			if (released != 0) {
				sp->size -= released;
				m->footprint -= released;
				init_top(m, m->top, m->topsize - released);
			}
		}
		released += release_unused_segments(m);
		// Nothing could be released, so frees stop trying until init_top sets the threshold again.
		if (released == 0 && m->topsize > m->trim_check)
			m->trim_check = MAX_SIZE_T;
	}
	return released;
}

}  // namespace mspace_internal

using namespace mspace_internal;

mspace create_mspace_with_base(void* base, size_t capacity, int, mspace_mmap_fn mmap, mspace_munmap_fn munmap, void* userdata)
{
	ensure_params();
	size_t msize = MSTATE_SIZE;
	if (!(capacity > msize + TOP_FOOT_SIZE && capacity < MAX_SIZE_T - (msize + TOP_FOOT_SIZE + params.page_size)))
		return nullptr;
	char* tbase = static_cast<char*>(base);
	// Only whole words at the end are used, so that every header stays aligned.
	size_t tsize = ((reinterpret_cast<uintptr_t>(tbase) + capacity) & ~uintptr_t(CHUNK_ALIGN_MASK)) - reinterpret_cast<uintptr_t>(tbase);
	Chunk* msp = align_as_chunk(tbase);
	char* top = reinterpret_cast<char*>(msp) + msize;
	if (top + TOP_FOOT_SIZE > tbase + tsize)
		return nullptr;
	// The heap's own record takes the first chunk of the buffer. That chunk is marked in use below
	// and never freed, so nothing merges into it.
	State* m = static_cast<State*>(chunk2mem(msp));
	memset(static_cast<void*>(m), 0, sizeof(State));
	msp->head = msize | INUSE_BITS;
	m->seg.base = m->least_addr = tbase;
	m->seg.size = m->footprint = m->max_footprint = tsize;
	// Marks the buffer as the caller's: trimming and destroying leave it alone.
	m->seg.sflags = EXTERN_BIT;
	m->magic = params.magic;
	m->mflags = params.default_mflags;
	m->mmap = mmap;
	m->munmap = munmap;
	m->userdata = userdata;
	init_top(m, reinterpret_cast<Chunk*>(top), static_cast<size_t>((tbase + tsize) - top) - TOP_FOOT_SIZE);
	return m;
}

size_t destroy_mspace(mspace msp)
{
	State* m = static_cast<State*>(msp);
	size_t freed = 0;
	Segment* sp = &m->seg;
	while (sp) {
		char* base = sp->base;
		size_t size = sp->size;
		unsigned flags = sp->sflags;
		// The next record may live in the region about to be given back.
		sp = sp->next;
		// The State record stays readable throughout the loop, because it lies in the caller's
		// buffer, which this test skips.
		if ((flags & USE_MMAP_BIT) && !(flags & EXTERN_BIT) && call_munmap(m, base, size) == 0)
			freed += size;
	}
	return freed;
}

void* dl_mspace_malloc(mspace msp, size_t bytes)
{
	State* m = static_cast<State*>(msp);
	size_t nb;
	if (bytes <= MAX_SMALL_REQUEST) {
		nb = bytes < MIN_REQUEST ? MIN_CHUNK_SIZE : pad_request(bytes);
		unsigned idx = small_index(nb);
		unsigned smallbits = m->smallmap >> idx;
		// Bit 0 is the exact bin and bit 1 the next, whose 8 spare bytes are too few to split off.
		// For nb 48, bin 6 is tried first; a chunk from bin 7 is handed out with all 56 bytes.
		if (smallbits & 3u) {
			idx += ~smallbits & 1u;
			Chunk* p = unlink_first_small_chunk(m, idx);
			set_inuse_and_pinuse(p, static_cast<size_t>(idx) << SMALLBIN_SHIFT);
			return chunk2mem(p);
		}
		// The larger bins and the trees are opened only when the victim is too small, so that runs
		// of small requests are cut from one chunk.
		if (nb > m->dvsize) {
			if (smallbits != 0) {
				// Shifts the map back to its normal positions and keeps only the bins above idx.
				unsigned leftbits = (smallbits << idx) & left_bits(idx2bit(idx));
				unsigned i = bit2idx(least_bit(leftbits));
				Chunk* p = unlink_first_small_chunk(m, i);
				size_t rsize = (static_cast<size_t>(i) << SMALLBIN_SHIFT) - nb;
				if (rsize < MIN_CHUNK_SIZE) {
					set_inuse_and_pinuse(p, static_cast<size_t>(i) << SMALLBIN_SHIFT);
				} else {
					set_size_and_pinuse_of_inuse_chunk(p, nb);
					Chunk* r = chunk_plus(p, nb);
					set_size_and_pinuse_of_free_chunk(r, rsize);
					replace_dv(m, r, rsize);
				}
				return chunk2mem(p);
			}
			if (m->treemap != 0)
				return tmalloc_small(m, nb);
		}
	} else if (bytes >= MAX_REQUEST) {
		return nullptr;
	} else {
		nb = pad_request(bytes);
		if (m->treemap != 0) {
			if (void* mem = tmalloc_large(m, nb))
				return mem;
		}
	}

	// An absent victim has size 0 and every nb is at least 32, so this test also guards against a
	// null dv.
	if (nb <= m->dvsize) {
		size_t rsize = m->dvsize - nb;
		Chunk* p = m->dv;
		if (rsize >= MIN_CHUNK_SIZE) {
			Chunk* r = m->dv = chunk_plus(p, nb);
			m->dvsize = rsize;
			set_size_and_pinuse_of_free_chunk(r, rsize);
			set_size_and_pinuse_of_inuse_chunk(p, nb);
		} else {
			size_t dvs = m->dvsize;
			m->dvsize = 0;
			m->dv = nullptr;
			set_inuse_and_pinuse(p, dvs);
		}
		return chunk2mem(p);
	}
	// Strictly less, so that the top never becomes empty and always has a header.
	if (nb < m->topsize) {
		size_t rsize = m->topsize -= nb;
		Chunk* p = m->top;
		Chunk* r = m->top = chunk_plus(p, nb);
		r->head = rsize | PINUSE_BIT;
		set_size_and_pinuse_of_inuse_chunk(p, nb);
		return chunk2mem(p);
	}
	return sys_alloc(m, nb);
}

void dl_mspace_free(mspace msp, void* mem)
{
	if (!mem)
		return;
	State* m = static_cast<State*>(msp);
	Chunk* p = mem2chunk(mem);
	if (!ok_address(m, p) || !cinuse(p)) {
		corruption(m);
		return;
	}
	size_t psize = chunksize(p);
	Chunk* next = chunk_plus(p, psize);
	if (!pinuse(p)) {
		size_t prevsize = p->prev_foot;
		if (prevsize & MMAPPED_FOOT_BIT) {
			prevsize &= ~MMAPPED_FOOT_BIT;
			// Adds back the leading offset and the foot pad, which gives exactly the address and
			// size that mmap_alloc received.
			psize += prevsize + MMAP_FOOT_PAD;
			if (call_munmap(m, reinterpret_cast<char*>(p) - prevsize, psize) == 0)
				m->footprint -= psize;
			return;
		}
		Chunk* prev = chunk_minus(p, prevsize);
		psize += prevsize;
		p = prev;
		if (!ok_address(m, prev)) {
			corruption(m);
			return;
		}
		// A free predecessor leaves its bin before the merge, since the bin depends on the old
		// size. The victim is in no bin; if the next chunk is in use, it just grows in place.
		if (p != m->dv) {
			unlink_chunk(m, p, prevsize);
		} else if ((next->head & INUSE_BITS) == INUSE_BITS) {
			m->dvsize = psize;
			set_free_with_pinuse(p, psize, next);
			return;
		}
	}
	// The next chunk must still record this one as in use; otherwise the tags contradict each
	// other and nothing is merged.
	if (!(reinterpret_cast<char*>(p) < reinterpret_cast<char*>(next) && pinuse(next))) {
		corruption(m);
		return;
	}
	if (!cinuse(next)) {
		if (next == m->top) {
			size_t tsize = m->topsize += psize;
			m->top = p;
			p->head = tsize | PINUSE_BIT;
			// The victim may have been the predecessor merged above. It is now part of the top and
			// must not be handed out twice.
			if (p == m->dv) {
				m->dv = nullptr;
				m->dvsize = 0;
			}
			if (tsize > m->trim_check)
				sys_trim(m, 0);
			return;
		}
		if (next == m->dv) {
			size_t dsize = m->dvsize += psize;
			m->dv = p;
			set_size_and_pinuse_of_free_chunk(p, dsize);
			return;
		}
		size_t nsize = chunksize(next);
		psize += nsize;
		unlink_chunk(m, next, nsize);
		set_size_and_pinuse_of_free_chunk(p, psize);
		// The merged chunk is still the victim, so only its size changes and it stays out of the
		// bins.
		if (p == m->dv) {
			m->dvsize = psize;
			return;
		}
	} else {
		set_free_with_pinuse(p, psize, next);
	}
	insert_chunk(m, p, psize);
}

void* dl_mspace_memalign(mspace msp, size_t alignment, size_t bytes)
{
	State* m = static_cast<State*>(msp);
	if (alignment <= 8)
		return dl_mspace_malloc(msp, bytes);
	// At least 32, so that moving one alignment step further always makes the leading gap big
	// enough for a chunk.
	if (alignment < MIN_CHUNK_SIZE)
		alignment = MIN_CHUNK_SIZE;
	if ((alignment & (alignment - 1)) != 0) {
		size_t a = 16;
		while (a < alignment)
			a <<= 1;
		alignment = a;
	}
	if (bytes >= MAX_REQUEST - alignment)
		return nullptr;
	size_t nb = request2size(bytes);
	// Enough for the worst position: the aligned block, a full alignment step and a minimum chunk
	// in front.
	size_t req = nb + alignment + MIN_CHUNK_SIZE - CHUNK_OVERHEAD;
	char* mem = static_cast<char*>(dl_mspace_malloc(msp, req));
	if (!mem)
		return nullptr;
	Chunk* p = mem2chunk(mem);
	Chunk* leader = nullptr;
	Chunk* trailer = nullptr;
	if (reinterpret_cast<uintptr_t>(mem) % alignment != 0) {
		char* br = reinterpret_cast<char*>(mem2chunk(reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(mem) + alignment - 1) & ~(alignment - 1))));
		// A gap below 32 bytes cannot be freed as a chunk, so the block moves on by one step. With
		// alignment 64 and mem at 0x1028, the gap to 0x1040 is 24 bytes, so 0x1080 is used.
		char* pos = static_cast<size_t>(br - reinterpret_cast<char*>(p)) >= MIN_CHUNK_SIZE ? br : br + alignment;
		Chunk* newp = reinterpret_cast<Chunk*>(pos);
		size_t leadsize = pos - reinterpret_cast<char*>(p);
		size_t newsize = chunksize(p) - leadsize;
		if (is_mmapped(p)) {
			// A mapped region cannot be split. The gap is added to the stored offset instead, and
			// the mark bit survives because the gap is a multiple of 8.
			newp->prev_foot = p->prev_foot + leadsize;
			newp->head = newsize | CINUSE_BIT;
		} else {
			// Both parts are marked in use, so that the leading one can go through the normal free
			// below and merge with its neighbours.
			set_inuse(newp, newsize);
			set_inuse(p, leadsize);
			leader = p;
		}
		p = newp;
	}
	if (!is_mmapped(p)) {
		size_t size = chunksize(p);
		if (size > nb + MIN_CHUNK_SIZE) {
			size_t remainder_size = size - nb;
			Chunk* remainder = chunk_plus(p, nb);
			set_inuse(p, nb);
			set_inuse(remainder, remainder_size);
			trailer = remainder;
		}
	}
	if (leader)
		dl_mspace_free(m, chunk2mem(leader));
	if (trailer)
		dl_mspace_free(m, chunk2mem(trailer));
	return chunk2mem(p);
}

size_t mspace_usable_size(const void* mem)
{
	if (!mem)
		return 0;
	const Chunk* p = mem2chunk(mem);
	if (!cinuse(p))
		return 0;
	return chunksize(p) - (is_mmapped(p) ? MMAP_CHUNK_OVERHEAD : CHUNK_OVERHEAD);
}

// Reads just the head word, whose size bits stay put while neighbours change its flag. One word of
// overhead is right for chunks inside a segment, not for directly mapped ones.
size_t mspace_inuse_size(const void* mem)
{
	return chunksize(mem2chunk(mem)) - CHUNK_OVERHEAD;
}

void mspace_enumblocks(const mspace msp, dlenumblocks_cb callback, void* userdata)
{
	State* m = static_cast<State*>(msp);
	for (Segment* s = &m->seg; s; s = s->next) {
		char* end = s->base + s->size;
		Chunk* q = align_as_chunk(s->base);
		// The last segment in the list is the caller's buffer, whose first chunk is the State
		// record and is not reported.
		if (!s->next)
			q = next_chunk(q);
		auto walkable = [&](Chunk* c) {
			return reinterpret_cast<char*>(c) >= s->base && reinterpret_cast<char*>(c) < end && c != m->top &&
			       c->head != FENCEPOST_HEAD;
		};
		while (walkable(q)) {
			Chunk* n = next_chunk(q);
			// In a closed region the chunk just before the fenceposts is the segment record, so
			// the walk stops without reporting it.
			if (s != &m->seg && !walkable(n))
				break;
			callback(chunk2mem(q), chunksize(q), cinuse(q) ? 1 : 0, userdata);
			q = n;
		}
	}
	if (m->top)
		callback(chunk2mem(m->top), m->topsize, 0, userdata);
}

}  // namespace kelvaron
