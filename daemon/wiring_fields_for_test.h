// Walks the fields of a wiring struct (a plain aggregate of hooks, sinks and
// outlets) with their names, so that the wiring test checks every field a
// wiring unit must fill without a list of its own: a field added to such a
// struct is checked from the day it is added.
//
//   forEachField(commitHooks(), [](std::string_view name, const auto& field) {
//     if constexpr (isHookField<std::decay_t<decltype(field)>>) ...
//   });
#ifndef ZEQ_DAEMON_WIRING_FIELDS_FOR_TEST_H_
#define ZEQ_DAEMON_WIRING_FIELDS_FOR_TEST_H_

#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace zeq {
namespace wiring_fields {

// Converts to any field type: counts the fields an aggregate takes.
struct AnyField {
  template <class T>
  operator T() const;
};

template <class T, class... Taken>
constexpr int countFields() {
  if constexpr (requires { T{Taken{}..., AnyField{}}; }) {
    return countFields<T, Taken..., AnyField>();
  } else {
    return int(sizeof...(Taken));
  }
}

// References to the fields of |t|, in declaration order.
template <class T>
constexpr auto tieFields(T& t) {
  constexpr int n = countFields<T>();
  static_assert(n >= 1 && n <= 20, "a wiring struct of 1 to 20 fields");
  // clang-format off
  if constexpr (n == 1) { auto& [a] = t; return std::tie(a); }
  else if constexpr (n == 2) { auto& [a, b] = t; return std::tie(a, b); }
  else if constexpr (n == 3) { auto& [a, b, c] = t; return std::tie(a, b, c); }
  else if constexpr (n == 4) { auto& [a, b, c, d] = t; return std::tie(a, b, c, d); }
  else if constexpr (n == 5) { auto& [a, b, c, d, e] = t; return std::tie(a, b, c, d, e); }
  else if constexpr (n == 6) { auto& [a, b, c, d, e, f] = t; return std::tie(a, b, c, d, e, f); }
  else if constexpr (n == 7) { auto& [a, b, c, d, e, f, g] = t; return std::tie(a, b, c, d, e, f, g); }
  else if constexpr (n == 8) { auto& [a, b, c, d, e, f, g, h] = t; return std::tie(a, b, c, d, e, f, g, h); }
  else if constexpr (n == 9) { auto& [a, b, c, d, e, f, g, h, i] = t; return std::tie(a, b, c, d, e, f, g, h, i); }
  else if constexpr (n == 10) { auto& [a, b, c, d, e, f, g, h, i, j] = t; return std::tie(a, b, c, d, e, f, g, h, i, j); }
  else if constexpr (n == 11) { auto& [a, b, c, d, e, f, g, h, i, j, k] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k); }
  else if constexpr (n == 12) { auto& [a, b, c, d, e, f, g, h, i, j, k, l] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l); }
  else if constexpr (n == 13) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m); }
  else if constexpr (n == 14) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, o); }
  else if constexpr (n == 15) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p); }
  else if constexpr (n == 16) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q); }
  else if constexpr (n == 17) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r); }
  else if constexpr (n == 18) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s); }
  else if constexpr (n == 19) { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, u] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, u); }
  else { auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, u, v] = t; return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, u, v); }
  // clang-format on
}

// A static instance whose members' addresses name the members.
template <class T>
struct Specimen {
  static inline T value{};
};

template <auto Member>
consteval std::string_view signatureOf() {
  return __PRETTY_FUNCTION__;
}

// The name of field |I| of |T|, read from the compiler's text of a template
// argument that points at it ("... = (& ...value.T::name)...").
template <class T, int I>
consteval std::string_view fieldName() {
  constexpr std::string_view signature = signatureOf<&std::get<I>(tieFields(Specimen<T>::value))>();
  constexpr size_t end = signature.find(')', signature.find("Member = "));
  constexpr size_t start = signature.rfind("::", end) + 2;
  return signature.substr(start, end - start);
}

template <class T>
struct IsFunction : std::false_type {};
template <class R, class... A>
struct IsFunction<std::function<R(A...)>> : std::true_type {};

}  // namespace wiring_fields

// A field that connects to another unit: a std::function, a function
// pointer, or a pointer to an object of a class (an outlet, a table, a
// task). Texts, numbers and the tables of plain data are no hooks.
template <class F>
constexpr bool isHookField =
    wiring_fields::IsFunction<F>::value ||
    (std::is_pointer_v<F> && (std::is_function_v<std::remove_pointer_t<F>> ||
                              std::is_class_v<std::remove_cv_t<std::remove_pointer_t<F>>>));

// Whether hook field |field| holds nothing.
template <class F>
bool hookFieldEmpty(const F& field) {
  if constexpr (wiring_fields::IsFunction<F>::value) {
    return !field;
  } else {
    return field == nullptr;
  }
}

// Calls |visit|(name, field) for each field of |t|, in declaration order.
template <class T, class Visit>
void forEachField(T& t, Visit&& visit) {
  using Plain = std::remove_cv_t<T>;
  auto fields = wiring_fields::tieFields(t);
  [&]<size_t... I>(std::index_sequence<I...>) {
    (visit(wiring_fields::fieldName<Plain, int(I)>(), std::get<I>(fields)), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(fields)>>());
}

}  // namespace zeq

#endif  // ZEQ_DAEMON_WIRING_FIELDS_FOR_TEST_H_
