// Case-insensitive comparison of keywords, header names and commands.
#ifndef ZEQ_CORE_COMPARE_NO_CASE_H_
#define ZEQ_CORE_COMPARE_NO_CASE_H_

namespace zeq {

// Compares at most |n| characters of |a| and |b| with every byte above 'Z'
// folded down by 32, so lower-case letters equal upper-case ones (and, as a
// known property of the folding, '[' equals ';' and '_' equals '?'). Returns
// the first difference, 0 when equal. -1 when a text is missing or n > 128. A
// negative |n| compares whole texts: texts of different lengths give
// length(a) - length(b).
int compareNoCase(const char* a, const char* b, int n);

}  // namespace zeq

#endif  // ZEQ_CORE_COMPARE_NO_CASE_H_
