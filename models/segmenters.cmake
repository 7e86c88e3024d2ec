# The segmenters' networks: the build writes their engine models from the trained weights and
# compiles them in. Training them again is `make models`.
set(seg_weights ${CMAKE_CURRENT_SOURCE_DIR}/segmenters)
set(seg_models "")
foreach(spec "sky_384 sky.zsw 384 probabilities" "portrait_320 portrait.zsw 320 logits"
             "portrait_288 portrait.zsw 288 bytes")
  separate_arguments(spec)
  list(GET spec 0 stem)
  list(GET spec 1 weights)
  list(GET spec 2 side)
  list(GET spec 3 kind)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem})
  add_custom_command(OUTPUT ${out}.image ${out}.params
                     COMMAND build_seg_models ${seg_weights}/${weights} ${out} ${side} ${kind}
                     DEPENDS build_seg_models ${seg_weights}/${weights}
                     COMMENT "Writing the ${stem} segmentation model")
  list(APPEND seg_models ${out}.image ${out}.params)
endforeach()
zephyl_library(segmenter_models SOURCES segmenter_models.cpp USES zephyl_platform)
target_include_directories(zephyl_segmenter_models PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
zephyl_embed(zephyl_segmenter_models segmenterModelFiles ${seg_models})
