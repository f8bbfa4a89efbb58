#ifndef VELTRANO_PLATFORM_RECMAN_FUNCTION_REF_H_
#define VELTRANO_PLATFORM_RECMAN_FUNCTION_REF_H_

#include <type_traits>
#include <utility>

namespace veltrano::recman {

// A call of a function object that the callee does not keep: no allocation.
template <typename Signature>
class FunctionRef;
template <typename Result, typename... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT: made from any callable
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... args) -> Result {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  Result operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  Result (*call_)(void*, Args...);
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_FUNCTION_REF_H_
