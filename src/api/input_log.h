// What the exports log of the settings and frames that they hand to the pipeline.
#pragma once

#include "api/instance.h"

namespace zephyl::Alg_Log {

void Parameters(const DUSKW_Param& param);
void Init(const DuskweaveHandle* pipeline, void* memoryManager, const DUSKW_Param& param);
void Run(const InstanceHandle& instance, const Frames& frames, const InputInfo& output,
         int32_t sceneMode);

}  // namespace zephyl::Alg_Log
