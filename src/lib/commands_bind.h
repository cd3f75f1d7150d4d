// Binding command bodies to table rows. A body is an ordinary function; its parameters, in their
// declared order, are each one of:
//   - App& (the application handle: shell, managed objects, events);
//   - a managed object by reference (store::Store&, profiles::Profiles&, SyncState&, ...);
//   - an argument, read from the call's arguments under the row's next key. Scalars use the
//     strict JSON readers: std::int64_t and the other integer widths (integer literals in range
//     only, so 1.5 is the wrong type), bool, double (any number), std::string or std::string_view,
//     vectors of those, Json (any value, required); std::optional<...> of them reads a missing
//     key and null as absent. Structured arguments (inputs, patches) specialise CommandArg<T>
//     beside their type (see below).
// Its result is one of: void or Status (answered null), Json, any value with a to_json(const T&)
// returning Json found by argument-dependent lookup, any value Json converts from, or Result<...>
// of those. A failing body returns its AppError; the dispatcher answers error_display of it.
//
//   Result<CurrentProfile> profile_switch(App& app, std::string id, std::optional<AuthInput> auth);
//   row:  bound<&profile_switch>("profile_switch", kSpawned, Owner::Profiles, kNone, "id auth"),
//
// bound<> checks at compile time that the body takes one argument per key and exactly the
// managed objects of the row. Include this header only where rows or tests are built: it pulls
// in the JSON library.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "lib/command.h"
#include "lib/commands.h"
#include "lib/dispatch_texts.h"
#include "lib/json.h"

namespace torvelle {

// How an argument of type T is read from the call's arguments (any JSON value; a missing member
// and a container that is not an object both read as Missing). Specialise it for a structured
// argument, returning a JsonFieldError whose text describes what is wrong:
//   template <> struct CommandArg<profiles::ProfilePatch> {
//     static JsonResult<profiles::ProfilePatch> read(const Json& args, std::string_view key);
//   };
template <class T>
struct CommandArg {
  static_assert(kJsonReadable<T>, "no reader for this argument type: specialise CommandArg<T>");
  static JsonResult<T> read(const Json& args, std::string_view key) { return json_get<T>(args, key); }
};

template <class T>
struct CommandArg<std::optional<T>> {
  static_assert(kJsonReadable<T>, "no reader for this argument type: specialise CommandArg<T>");
  static JsonResult<std::optional<T>> read(const Json& args, std::string_view key) {
    return json_get_opt<T>(args, key);
  }
};

// For CommandArg specialisations: the failures the dispatcher turns into its missing-key and
// invalid-argument answers.
inline JsonFieldError command_arg_missing(std::string_view key) {
  JsonFieldError e;
  e.key = std::string(key);
  e.reason = JsonFieldError::Reason::Missing;
  return e;
}
inline JsonFieldError command_arg_invalid(std::string_view key, std::string text) {
  JsonFieldError e;
  e.key = std::string(key);
  e.reason = JsonFieldError::Reason::WrongType;
  e.text = std::move(text);
  return e;
}
// A structured argument read by `reader(args, key)` (returning Result<T> whose error names the
// key): a missing member is the missing-key failure, any other failure the invalid one.
template <class T, class Reader>
JsonResult<T> command_arg_structured(const Json& args, std::string_view key, Reader&& reader) {
  if (!json_find(args, key)) return command_arg_missing(key);
  Result<T> read = reader(args, key);
  if (!read.ok()) return command_arg_invalid(key, error_display(read.error()));
  return std::move(read).value();
}

// Managed objects by type: which bit of the row they are and where App keeps them.
template <class T>
struct ManagedObject {
  static constexpr ManagedSet bit = kManagedNone;
};
#define TORVELLE_MANAGED_OBJECT(Type, Bit, member)          \
  template <>                                               \
  struct ManagedObject<Type> {                              \
    static constexpr ManagedSet bit = Bit;                  \
    static Type* get(App& app) { return app.member.get(); } \
  }
TORVELLE_MANAGED_OBJECT(store::Store, kManagedStore, store);
TORVELLE_MANAGED_OBJECT(profiles::Profiles, kManagedProfiles, profiles);
TORVELLE_MANAGED_OBJECT(SyncState, kManagedSync, sync);
TORVELLE_MANAGED_OBJECT(UpdateState, kManagedUpdate, update);
TORVELLE_MANAGED_OBJECT(ChatState, kManagedChat, chat);
TORVELLE_MANAGED_OBJECT(SpeechState, kManagedSpeech, speech);
TORVELLE_MANAGED_OBJECT(McpState, kManagedMcp, mcp);
#undef TORVELLE_MANAGED_OBJECT

namespace bind_detail {

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

template <class P>
using Bare = std::remove_cvref_t<P>;
template <class P>
inline constexpr bool kIsApp = std::is_same_v<Bare<P>, App>;
template <class P>
inline constexpr bool kIsManaged = ManagedObject<Bare<P>>::bit != kManagedNone;

// What an argument is read into before the call.
template <class P>
struct StorageOf {
  using type = P;
};
template <>
struct StorageOf<std::string_view> {
  using type = std::string;
};
template <>
struct StorageOf<std::optional<std::string_view>> {
  using type = std::optional<std::string>;
};
template <class P>
using Storage = typename StorageOf<Bare<P>>::type;

template <class Tuple, std::size_t... I>
consteval std::size_t count_args(std::index_sequence<I...>) {
  return (std::size_t{0} + ... +
          ((!kIsApp<std::tuple_element_t<I, Tuple>> && !kIsManaged<std::tuple_element_t<I, Tuple>>) ? 1u : 0u));
}

template <class Tuple, std::size_t... I>
consteval int managed_or_error(std::index_sequence<I...>) {
  int set = 0;
  bool twice = false;
  auto add = [&](ManagedSet bit) {
    if (set & bit) twice = true;
    set |= bit;
  };
  (add(ManagedObject<Bare<std::tuple_element_t<I, Tuple>>>::bit), ...);
  (void)add;
  return twice ? -1 : set;
}

template <auto Fn>
consteval std::size_t arg_count() {
  using T = FnTraits<decltype(Fn)>;
  return count_args<typename T::Args>(std::make_index_sequence<T::arity>{});
}

template <auto Fn>
consteval int managed_of() {
  using T = FnTraits<decltype(Fn)>;
  return managed_or_error<typename T::Args>(std::make_index_sequence<T::arity>{});
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
Json answer_json(T&& value) {
  using B = Bare<T>;
  if constexpr (std::is_same_v<B, Json>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<B, RawBytes>) {
    // Carried as a binary value: the dispatcher answers it through Resolver::resolve_bytes.
    return Json::binary(std::vector<std::uint8_t>(value.bytes.begin(), value.bytes.end()));
  } else if constexpr (requires(const B& v) {
                         { to_json(v) } -> std::convertible_to<Json>;
                       }) {
    return to_json(value);
  } else {
    return Json(std::forward<T>(value));
  }
}

template <class R>
Result<Json> answer(R&& r) {
  using B = Bare<R>;
  if constexpr (std::is_same_v<B, Status>) {
    if (!r.ok()) return std::move(r).error();
    return Json(nullptr);
  } else if constexpr (IsResult<B>::value) {
    if (!r.ok()) return std::move(r).error();
    return answer_json(std::move(r).value());
  } else {
    return answer_json(std::forward<R>(r));
  }
}

Result<Json> arg_failure(const CommandDef& def, std::string_view key, const JsonFieldError& e);

// Reads parameter I (the K-th argument) and recurses; the first parameter that cannot be had
// ends the call before the body runs.
template <auto Fn, std::size_t I, std::size_t K, class... Done>
Result<Json> step(App& app, const CommandDef& def, const Json& args, Done&&... done) {
  using Traits = FnTraits<decltype(Fn)>;
  if constexpr (I == Traits::arity) {
    if constexpr (std::is_void_v<typename Traits::Ret>) {
      Fn(std::forward<Done>(done)...);
      return Json(nullptr);
    } else {
      return answer(Fn(std::forward<Done>(done)...));
    }
  } else {
    using P = std::tuple_element_t<I, typename Traits::Args>;
    if constexpr (kIsApp<P>) {
      return step<Fn, I + 1, K>(app, def, args, std::forward<Done>(done)..., app);
    } else if constexpr (kIsManaged<P>) {
      auto* object = ManagedObject<Bare<P>>::get(app);
      if (!object) return AppError::msg(dispatch_not_managed(def.name, managed_name(ManagedObject<Bare<P>>::bit)));
      return step<Fn, I + 1, K>(app, def, args, std::forward<Done>(done)..., *object);
    } else {
      const std::string_view key = def.keys[K];
      auto read = CommandArg<Storage<P>>::read(args, key);
      if (!read.ok()) return arg_failure(def, key, read.error());
      return step<Fn, I + 1, K + 1>(app, def, args, std::forward<Done>(done)..., std::move(read).value());
    }
  }
}

template <auto Fn>
Result<Json> entry(App& app, const CommandDef& def, const Json& args) {
  return step<Fn, 0, 0>(app, def, args);
}

// A compile-time failure with a message the compiler shows (the call is not a constant expression).
void row_is_wrong(const char* why);

// The row's checks and fields, for row() and bound(): a consteval function template that calls
// another consteval function with its own parameters is refused by clang 14 (which builds the
// fuzz targets), so both call this one; it runs at compile time inside them all the same.
constexpr CommandDef row_make(std::string_view name, CommandKind kind, Owner owner, ManagedSet objects,
                              std::string_view keys) {
  if (name.size() < kCommandNameMin || name.size() > kCommandNameMax) bind_detail::row_is_wrong("name length");
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) bind_detail::row_is_wrong("name character");
  }
  CommandDef def;
  def.name = name;
  def.kind = kind;
  def.owner = owner;
  def.objects = objects;
  std::size_t start = 0;
  while (start < keys.size()) {
    std::size_t end = keys.find(' ', start);
    if (end == std::string_view::npos) end = keys.size();
    if (end == start) bind_detail::row_is_wrong("empty key");
    if (def.key_count == kMaxCommandKeys) bind_detail::row_is_wrong("too many keys");
    def.keys[def.key_count++] = keys.substr(start, end - start);
    start = end + 1;
  }
  return def;
}

}  // namespace bind_detail

// One row without a body.
consteval CommandDef row(std::string_view name, CommandKind kind, Owner owner, ManagedSet objects,
                          std::string_view keys) {
  return bind_detail::row_make(name, kind, owner, objects, keys);
}

// One row with its body.
template <auto Fn>
consteval CommandDef bound(std::string_view name, CommandKind kind, Owner owner, ManagedSet objects,
                            std::string_view keys) {
  CommandDef def = bind_detail::row_make(name, kind, owner, objects, keys);
  if (bind_detail::arg_count<Fn>() != def.key_count) {
    bind_detail::row_is_wrong("the body's arguments do not match the row's keys");
  }
  constexpr int managed = bind_detail::managed_of<Fn>();
  if (managed < 0) bind_detail::row_is_wrong("the body takes a managed object twice");
  if (managed != objects) bind_detail::row_is_wrong("the body's managed objects differ from the row's");
  def.entry = &bind_detail::entry<Fn>;
  return def;
}

}  // namespace torvelle
