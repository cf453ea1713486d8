#pragma once
// The shape every command wrapper shares. A wrapper names its body and the
// keys of the body's parameters in order (injected values included); the
// parameter types decide how each is obtained (arguments.h). Reading stops at
// the first failure, which answers the call; otherwise the body runs and its
// result answers. A synchronous command does all this before it returns; an
// asynchronous one moves the request into a task on the runtime and does it
// there, so nothing is read before the task runs.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/ipc/answers.h"
#include "app/ipc/arguments.h"
#include "base/runtime.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace app::ipc {

template <class F>
struct BodyTraits;

template <class R, class... P>
struct BodyTraits<R (*)(P...)> {
  using Result = R;
  static constexpr std::size_t arity = sizeof...(P);
};

template <class... K>
constexpr std::array<std::string_view, sizeof...(K)> key_list(K... keys) {
  return {std::string_view(keys)...};
}

namespace detail {

template <class P>
bool read_one(const shell::InvokeRequest& request, std::string_view key,
              std::optional<typename Extract<P>::Stored>& slot, shell::InvokeResolver& resolver) {
  auto value = Extract<P>::read(request, key);
  if (!value) {
    answer_error(resolver, std::move(value.error()));
    return false;
  }
  slot.emplace(std::move(*value));
  return true;
}

template <class R, class... P, std::size_t... I>
void call_body(R (*body)(P...), shell::InvokeRequest& request, const std::string_view* keys,
               std::index_sequence<I...>) {
  std::tuple<std::optional<typename Extract<P>::Stored>...> slots;
  bool ok = true;
  // Left to right; the first failure answers and stops the reading.
  ((ok = ok && read_one<P>(request, keys[I], std::get<I>(slots), request.resolver)), ...);
  if (!ok) return;
  answer(request.resolver, body(Extract<P>::pass(*std::get<I>(slots))...));
}

}  // namespace detail

// Reads the arguments, runs the body and answers, on the calling thread.
template <auto Body, std::size_t N>
void run_command(shell::InvokeRequest& request, const std::array<std::string_view, N>& keys) {
  static_assert(BodyTraits<decltype(Body)>::arity == N, "one key per body parameter");
  detail::call_body(Body, request, keys.data(), std::make_index_sequence<N>{});
}

template <auto Body, std::size_t N>
void run_sync(shell::InvokeRequest&& request, const std::array<std::string_view, N>& keys) {
  run_command<Body>(request, keys);
}

// The task owns the request; a task the runtime drops unrun takes the resolver
// with it, which answers the call with the dropped-call error.
template <auto Body, std::size_t N>
void run_async(shell::InvokeRequest&& request, const std::array<std::string_view, N>& keys) {
  base::Runtime& runtime = request.message.app ? request.message.app->runtime() : base::Runtime::global();
  auto owned = std::make_shared<shell::InvokeRequest>(std::move(request));
  runtime.spawn([owned, &keys] { run_command<Body>(*owned, keys); });
}

}  // namespace app::ipc

// One wrapper: `wrap_NAME`, calling `app::ipc::bodies::NAME` with the keys.
#define PLOVARIX_SYNC_COMMAND(name, ...)                                       \
  void wrap_##name(::shell::InvokeRequest&& request) {                         \
    static constexpr auto keys = ::app::ipc::key_list(__VA_ARGS__);            \
    ::app::ipc::run_sync<&::app::ipc::bodies::name>(std::move(request), keys); \
  }

#define PLOVARIX_ASYNC_COMMAND(name, ...)                                       \
  void wrap_##name(::shell::InvokeRequest&& request) {                          \
    static constexpr auto keys = ::app::ipc::key_list(__VA_ARGS__);             \
    ::app::ipc::run_async<&::app::ipc::bodies::name>(std::move(request), keys); \
  }
