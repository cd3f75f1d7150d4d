// Typed readers of object members (declared in lib/json.h).
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "i18n/i18n.h"

namespace torvelle {
namespace {

using Reason = JsonFieldError::Reason;

// What the value is, for "found ..." in a message: numbers as written, other types by name.
std::string found_text(const Json& v) {
  // Only numbers go through dump(), so a message about a mistyped string, array or object names
  // its type and does not repeat its content.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return i18n::tr("wartość logiczna", "a boolean");
    case Json::value_t::string: return i18n::tr("tekst", "a string");
    case Json::value_t::object: return i18n::tr("obiekt", "an object");
    case Json::value_t::array: return i18n::tr("tablica", "an array");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v.dump();
    default: return i18n::tr("wartość innego typu", "a value of another type");
  }
}

JsonFieldError field_error(std::string_view key, std::optional<std::size_t> index, Reason reason,
                           std::string expected, std::string found) {
  JsonFieldError e;
  e.key = std::string(key);
  e.reason = reason;
  e.index = index;
  // A missing key has no value to describe, so this returns before expected and found are used;
  // missing() passes both empty.
  if (reason == Reason::Missing) {
    e.text = i18n::trf("brak klucza \"{}\"", "missing key \"{}\"", {key});
    return e;
  }
  e.expected = std::move(expected);
  if (index) {
    e.text =
        i18n::trf("klucz \"{}\", element {}: oczekiwano: {}; otrzymano: {}",
                          "key \"{}\", element {}: expected {}, found {}", {key, *index, e.expected, found});
  } else {
    e.text = i18n::trf("klucz \"{}\": oczekiwano: {}; otrzymano: {}",
                               "key \"{}\": expected {}, found {}", {key, e.expected, found});
  }
  return e;
}

JsonFieldError missing(std::string_view key) {
  return field_error(key, std::nullopt, Reason::Missing, {}, {});
}

// One reader per value type: what it expects (for messages) and the strict conversion.
template <class T>
struct Reader;

// The trait counts bool as integral; it is left out here because bool has its own reader, which
// takes JSON booleans and refuses the numbers 0 and 1.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <Integer I>
struct Reader<I> {
  using Limits = std::numeric_limits<I>;

  static std::string expected() {
    if constexpr (std::is_signed_v<I>) {
      return i18n::trf(
          "liczba całkowita od {} do {}", "an integer from {} to {}",
          {static_cast<long long>(Limits::min()), static_cast<long long>(Limits::max())});
    } else {
      return i18n::trf("liczba całkowita od {} do {}", "an integer from {} to {}",
                               {0, static_cast<unsigned long long>(Limits::max())});
    }
  }

  static std::optional<Reason> read(const Json& v, I& out) {
    // Must come before is_number_integer(), which is also true for unsigned values: reading one
    // above 2^63-1 as int64_t would turn it negative and misjudge it.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      // Limits::max() is never negative, so the cast keeps its value: 200 is refused for int8_t
      // (200 > 127) and taken for uint8_t (200 <= 255).
      if (u > static_cast<std::uint64_t>(Limits::max())) return Reason::OutOfRange;
      out = static_cast<I>(u);
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        // The sign is tested first because the cast would wrap: -1 becomes 2^64-1, which does not
        // exceed the maximum of uint64_t and would pass.
        if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(Limits::max())) {
          return Reason::OutOfRange;
        }
      } else {
        if (s < static_cast<std::int64_t>(Limits::min()) || s > static_cast<std::int64_t>(Limits::max())) {
          return Reason::OutOfRange;
        }
      }
      out = static_cast<I>(s);
      return std::nullopt;
    }
    if (v.is_number_float()) {
      // Integer literals beyond 64 bits arrive as doubles; say "out of range" for them rather than
      // "not an integer". Every other double is refused as not an integer, 1.0 and 1e2 included.
      double d = v.get<double>();
      // trunc(infinity) equals infinity, so without isfinite() it would count as integral and be
      // reported as out of range.
      bool integral = std::isfinite(d) && d == std::trunc(d);
      // 2^digits is one above the maximum and exact as a double, whereas the maximum of int64_t,
      // 2^63-1, would round. For int8_t the bound is 2^7 = 128, so 300.0 is out of range while
      // 12.0 falls through to not an integer.
      if (integral && (d >= std::ldexp(1.0, Limits::digits) || d < static_cast<double>(Limits::min()))) {
        return Reason::OutOfRange;
      }
      return Reason::NotInteger;
    }
    return Reason::WrongType;
  }
};

template <>
struct Reader<bool> {
  static std::string expected() { return i18n::tr("wartość logiczna", "a boolean"); }
  static std::optional<Reason> read(const Json& v, bool& out) {
    if (!v.is_boolean()) return Reason::WrongType;
    out = v.get<bool>();
    return std::nullopt;
  }
};

template <>
struct Reader<double> {
  static std::string expected() { return i18n::tr("liczba", "a number"); }
  static std::optional<Reason> read(const Json& v, double& out) {
    // Integers are numbers too, so 3 reads as 3.0; one beyond 2^53 may be rounded, as
    // 9007199254740993 becomes 9007199254740992.
    if (!v.is_number()) return Reason::WrongType;
    out = v.get<double>();
    return std::nullopt;
  }
};

template <>
struct Reader<std::string> {
  static std::string expected() { return i18n::tr("tekst", "a string"); }
  static std::optional<Reason> read(const Json& v, std::string& out) {
    if (!v.is_string()) return Reason::WrongType;
    out = v.get_ref<const std::string&>();
    return std::nullopt;
  }
};

template <>
struct Reader<Json> {
  static std::string expected() { return i18n::tr("dowolna wartość", "any value"); }
  static std::optional<Reason> read(const Json& v, Json& out) {
    // No type is refused, null included, so json_get<Json> fails only when the key is not found.
    out = v;
    return std::nullopt;
  }
};

template <class T>
struct IsVector : std::false_type {};
// Unwraps one level only: elements go to Reader<E>, and no Reader is defined for a vector, so
// arrays of arrays cannot be read this way.
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

template <class T>
JsonResult<T> read_scalar(const Json& v, std::string_view key, std::optional<std::size_t> index) {
  T out{};
  if (auto reason = Reader<T>::read(v, out))
    return field_error(key, index, *reason, Reader<T>::expected(), found_text(v));
  return out;
}

}  // namespace

// Reads a single value or a whole array, all or nothing: the first bad element ends the read and
// what was gathered is dropped. [1, "x", 3] as int32_t fails with index 1 and never looks at 3; an
// empty array gives an empty vector.
template <JsonReadable T>
JsonResult<T> json_as(const Json& value, std::string_view key) {
  if constexpr (IsVector<T>::value) {
    using E = typename IsVector<T>::Element;
    if (!value.is_array()) {
      std::string expected = i18n::trf("tablica (każdy element: {})", "an array (each element: {})",
                                               {Reader<E>::expected()});
      return field_error(key, std::nullopt, Reason::WrongType, std::move(expected), found_text(value));
    }
    T out;
    out.reserve(value.size());
    std::size_t i = 0;
    for (const Json& element : value) {
      auto r = read_scalar<E>(element, key, i++);
      if (!r) return std::move(r).error();
      out.push_back(std::move(r).value());
    }
    return out;
  } else {
    return read_scalar<T>(value, key, std::nullopt);
  }
}

template <JsonReadable T>
JsonResult<T> json_get(const Json& object, std::string_view key) {
  const Json* v = json_find(object, key);
  // json_find() gives nullptr for a non-object as well, so that case is also reported as a missing
  // key.
  if (!v) return missing(key);
  return json_as<T>(*v, key);
}

// Only absence is forgiven: a missing key, a null or a non-object gives an empty optional, while a
// present value of the wrong type or range is still an error.
template <JsonReadable T>
JsonResult<std::optional<T>> json_get_opt(const Json& object, std::string_view key) {
  const Json* v = json_find(object, key);
  if (!v || v->is_null()) return std::optional<T>();
  auto r = json_as<T>(*v, key);
  if (!r) return std::move(r).error();
  return std::optional<T>(std::move(r).value());
}

// The pointer leads into object, so it holds only while object lives and its members stay
// unchanged. Names must match exactly, and the first match wins.
const Json* json_find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  // A plain scan: ordered_json searches linearly anyway, and this needs no temporary string.
  for (const auto& member : object.get_ref<const Json::object_t&>()) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

namespace {

// Serves the four container getters. There are three outcomes: a pointer into object, a null
// pointer as success when an optional member is absent or null, or an error. Callers of the
// optional forms must therefore test the pointer as well as the result.
JsonResult<const Json*> get_container(const Json& object, std::string_view key, bool optional,
                                      bool want_object) {
  const Json* v = json_find(object, key);
  if (!v) {
    if (optional) return static_cast<const Json*>(nullptr);
    return missing(key);
  }
  if (optional && v->is_null()) return static_cast<const Json*>(nullptr);
  if (want_object ? v->is_object() : v->is_array()) return v;
  std::string expected =
      want_object ? i18n::tr("obiekt", "an object") : i18n::tr("tablica", "an array");
  return field_error(key, std::nullopt, Reason::WrongType, std::move(expected), found_text(*v));
}

}  // namespace

JsonResult<const Json*> json_get_object(const Json& object, std::string_view key) {
  return get_container(object, key, false, true);
}
JsonResult<const Json*> json_get_array(const Json& object, std::string_view key) {
  return get_container(object, key, false, false);
}
JsonResult<const Json*> json_get_opt_object(const Json& object, std::string_view key) {
  return get_container(object, key, true, true);
}
JsonResult<const Json*> json_get_opt_array(const Json& object, std::string_view key) {
  return get_container(object, key, true, false);
}

// The template bodies live here, so other sources can link only against the types instantiated
// below; each entry adds both T and std::vector<T>. A new type needs a Reader, must satisfy
// JsonReadable and takes a line in the list.
#define TV_JSON_READERS(T)                                                                     \
  template JsonResult<T> json_as<T>(const Json&, std::string_view);                            \
  template JsonResult<T> json_get<T>(const Json&, std::string_view);                           \
  template JsonResult<std::optional<T>> json_get_opt<T>(const Json&, std::string_view);        \
  template JsonResult<std::vector<T>> json_as<std::vector<T>>(const Json&, std::string_view);  \
  template JsonResult<std::vector<T>> json_get<std::vector<T>>(const Json&, std::string_view); \
  template JsonResult<std::optional<std::vector<T>>> json_get_opt<std::vector<T>>(const Json&, \
                                                                                  std::string_view);

TV_JSON_READERS(bool)
TV_JSON_READERS(std::int8_t)
TV_JSON_READERS(std::int16_t)
TV_JSON_READERS(std::int32_t)
TV_JSON_READERS(std::int64_t)
TV_JSON_READERS(std::uint8_t)
TV_JSON_READERS(std::uint16_t)
TV_JSON_READERS(std::uint32_t)
TV_JSON_READERS(std::uint64_t)
TV_JSON_READERS(double)
TV_JSON_READERS(std::string)
TV_JSON_READERS(Json)

#undef TV_JSON_READERS

}  // namespace torvelle
