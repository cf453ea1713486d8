#ifndef PLOVARIX_NATIVE_PINYIN_H
#define PLOVARIX_NATIVE_PINYIN_H
/* Flat entry points of the search-term matcher: plain case-insensitive
   matching of one term against a name or a folder path, and Latin letters
   matching Chinese characters through their pinyin readings. Texts are UTF-8
   bytes, not terminated. A null pointer is always accepted, nothing throws,
   and matching allocates nothing and never changes the matcher. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pinyin_matcher pinyin_matcher;

/* A matcher for a term of 1 to 1024 bytes; null for a null or empty term, a
   longer one, or when memory runs out. */
pinyin_matcher* pinyin_matcher_create(const char* pattern, size_t length);

/* 1 the text equals the term (ASCII case folded), 2 it begins with it, 3 it
   contains it further on, 4 it matches through pinyin, 0 no match; 0 also for
   a null matcher or text and a text of more than 32768 bytes. */
int32_t pinyin_matcher_match_level(const pinyin_matcher* matcher, const char* text, size_t length);

/* Whether the text contains the term (levels 1 to 3, no pinyin); false for a
   null matcher or text and a text of more than 131072 bytes. */
bool pinyin_matcher_match(const pinyin_matcher* matcher, const char* text, size_t length);

/* A summary of a text's bytes that lets a pass skip texts without matching
   them: bit (byte % 31) of every byte, ASCII letters folded, and
   PINYIN_SUMMARY_HAN when a byte may begin a Chinese character. A text whose
   summary lacks a bit of pinyin_matcher_summary_needs() matches at levels 1
   to 3 never, and at level 4 only when it has PINYIN_SUMMARY_HAN and
   pinyin_matcher_pinyin_stage() is true. 0 for a null text. */
#define PINYIN_SUMMARY_HAN 0x80000000u
uint32_t pinyin_text_summary(const char* text, size_t length);

/* The summary bits every text containing the term has; 0 for a null
   matcher. */
uint32_t pinyin_matcher_summary_needs(const pinyin_matcher* matcher);

/* Whether the term may match through pinyin (level 4). */
bool pinyin_matcher_pinyin_stage(const pinyin_matcher* matcher);

/* A finer summary of a text, kept per name so that a pass skips most names
   that cannot match without matching them:
   - bytes: the summary above;
   - pairs: two bits of every pair of adjacent bytes, ASCII letters folded;
   - pinyin: for a text with Chinese characters, bits of the initials of
     their readings, alone and beside the neighbouring character; 0 for a
     text without one. */
typedef struct pinyin_text_grams {
  uint64_t pairs;
  uint32_t bytes;
  uint32_t pinyin;
} pinyin_text_grams;

/* A null text gives all zeros. */
pinyin_text_grams pinyin_text_grams_of(const char* text, size_t length);

/* What a text must have for the matcher to match it. The rule: a text with
   grams g matches at levels 1 to 3 only when (g.bytes & bytes) == bytes and
   (g.pairs & pairs) == pairs, and at level 4 only when (g.pinyin & pinyin)
   != 0; pinyin is 0 when the stage is off. All zeros for a null matcher. */
typedef struct pinyin_matcher_needs {
  uint64_t pairs;
  uint32_t bytes;
  uint32_t pinyin;
} pinyin_matcher_needs;

pinyin_matcher_needs pinyin_matcher_needs_of(const pinyin_matcher* matcher);

/* Frees the matcher; null is ignored. */
void pinyin_matcher_destroy(pinyin_matcher* matcher);

#ifdef __cplusplus
}
#endif

#endif
