// The layers behind Graph::input and Graph::output. Until the caller says otherwise, a buffer is
// dense and has its tensor's layout and type; a half tensor meets the caller as float.
#pragma once

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct Input {
  Dims dims;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

struct Output {
  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
