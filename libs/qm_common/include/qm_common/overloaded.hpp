#pragma once
// One visitor from several lambdas, for std::visit over a variant's alternatives:
//   std::visit(qm::overloaded{[](const A&) {...}, [](const B&) {...}}, v);

namespace qm {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace qm
