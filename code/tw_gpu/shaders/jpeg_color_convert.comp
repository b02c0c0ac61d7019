// JPEGColorConvert: full-range YCbCr planes (JFIF, ITU-R BT.601 coefficients) to RGBA; the
// chroma planes may be subsampled and are read at the scaled position.
#version 450

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D plane_y;
layout(set = 0, binding = 1) uniform texture2D plane_cb;
layout(set = 0, binding = 2) uniform texture2D plane_cr;
layout(set = 0, binding = 48) uniform sampler plane_sampler;
layout(set = 0, binding = 35, rgba8) uniform writeonly image2D destination;

void main() {
  ivec2 size = imageSize(destination);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  ivec2 y_size = textureSize(sampler2D(plane_y, plane_sampler), 0);
  ivec2 c_size = textureSize(sampler2D(plane_cb, plane_sampler), 0);
  ivec2 c = min(p * c_size / max(y_size, ivec2(1)), c_size - 1);
  float y = texelFetch(sampler2D(plane_y, plane_sampler), min(p, y_size - 1), 0).r;
  float cb = texelFetch(sampler2D(plane_cb, plane_sampler), c, 0).r - 0.5;
  float cr = texelFetch(sampler2D(plane_cr, plane_sampler), c, 0).r - 0.5;
  vec3 rgb = vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb);
  imageStore(destination, p, vec4(clamp(rgb, 0.0, 1.0), 1.0));
}
