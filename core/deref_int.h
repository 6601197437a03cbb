// The value behind a pointer to an int, for tables of value accessors.
#ifndef ZEQ_CORE_DEREF_INT_H_
#define ZEQ_CORE_DEREF_INT_H_

namespace zeq {

inline int derefInt(const int* value) { return *value; }

}  // namespace zeq

#endif  // ZEQ_CORE_DEREF_INT_H_
