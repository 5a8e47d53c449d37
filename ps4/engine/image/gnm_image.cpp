/*
 * Loads a texture container from an archive in stages: header, contents block, then pixel data,
 * with the checks of one stage done before the next begins. The contents block is validated before
 * its descriptors are used, and the descriptor's type goes through kv_type before pixel memory is
 * taken. Patching then ties the two allocations together. The image's surface points into the
 * contents block, so both allocations must live as long as that surface is used.
 */
#include "ps4/engine/image/gnm_image.h"

#include "engine/renderer/resources/texture.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "platform/gnf/gnf.h"
#include "ps4/gnm_render_device/gnm_format.h"

namespace kelvaron {

namespace gnm = platform::gnm;
namespace gnf = platform::gnf;

namespace gnm_image_internal {

// The descriptors in the block hold 64-bit addresses.
constexpr unsigned CONTENTS_ALIGN = 8;

}  // namespace gnm_image_internal

using namespace gnm_image_internal;

ImageFormat::Type image::gnm_image::kv_type(gnm::TextureType type)
{
	switch (type) {
	case gnm::TEXTURE_TYPE_2D: return ImageFormat::IMAGE2D;
	case gnm::TEXTURE_TYPE_3D: return ImageFormat::IMAGE3D;
	case gnm::TEXTURE_TYPE_CUBEMAP: return ImageFormat::IMAGECUBE;
	default: return ImageFormat::UNKNOWN;
	}
}

bool image::gnm_image::load(TextureImage& image, InputArchive& archive, Allocator& allocator, Allocator& gpu)
{
	gnf::Header header{0, 0};
	archive & header.m_magic_number & header.m_contents_size;
	KV_ASSERT_TEXT(header.m_magic_number == gnf::MAGIC, "header.m_magicNumber==sce::Gnf::kMagic",
	               "Trying to something that's not a GNF texture");
	if (header.m_magic_number != gnf::MAGIC)
		return false;

	// Sizes come from the file: each is held against what the archive still
	// has before memory is taken for it.
	const int64_t left = archive.size() - archive.position();
	// The size is widened to a signed 64-bit value so that it compares correctly with the signed
	// remainder.
	const bool contents_fit = static_cast<int64_t>(header.m_contents_size) <= left;
	KV_ASSERT_TEXT(contents_fit, "header.m_contentsSize <= archive.size() - archive.position()",
	               "GNF contents of %u bytes do not fit in the %lld bytes left of the texture resource",
	               header.m_contents_size, static_cast<long long>(left));
	if (!contents_fit)
		return false;
	gnf::Contents* contents = nullptr;
	// The status starts as a mismatch, so a block too small for gnf::Contents skips the read and
	// fails through the same report as one that validation rejects.
	gnf::GnfError status = gnf::GNF_ERROR_CONTENTS_SIZE_MISMATCH;
	if (header.m_contents_size >= sizeof(gnf::Contents)) {
		contents = static_cast<gnf::Contents*>(allocator.allocate(header.m_contents_size, CONTENTS_ALIGN));
		archive.read(contents, header.m_contents_size);
		status = gnf::validate_contents(contents, header.m_contents_size);
	}
	KV_ASSERT_TEXT(status == gnf::GNF_ERROR_OK, "gnf::validate_contents(contents, size) == GNF_ERROR_OK",
	               "Broken GNF contents: %s", gnf::error_text(status));
	if (status != gnf::GNF_ERROR_OK) {
		allocator.deallocate(contents);
		return false;
	}

	// Texture 0 is looked up only after validation, because until then the block is raw file data.
	const gnm::Texture& stored = *gnf::get_texture(contents, 0);
	const ImageFormat::Type type = kv_type(stored.get_texture_type());
	KV_ASSERT_TEXT(type != ImageFormat::UNKNOWN, "texture.format.type != ImageFormat::UNKNOWN",
	               "Trying to load unknown texture format");
	if (type == ImageFormat::UNKNOWN) {
		allocator.deallocate(contents);
		return false;
	}

	const gnm::SizeAlign pixels_size = gnf::get_texture_pixels_size(contents, 0);
	const uint32_t pixels_offset = gnf::get_texture_pixels_byte_offset(contents, 0);
	// The offset counts from the end of the contents block, where the archive now stands. At
	// position 4096 an offset of 256 puts the pixels at 4352, and 1024 bytes of them need an
	// archive of at least 5376 bytes.
	const int64_t pixels_start = archive.position() + pixels_offset;
	const bool pixels_fit = pixels_start + static_cast<int64_t>(pixels_size.m_size) <= archive.size();
	KV_ASSERT_TEXT(pixels_fit, "pixel_offset + pixel_size <= archive.size() - archive.position()",
	               "GNF pixel data of %u bytes at %u past the contents does not fit in a texture resource of "
	               "%lld bytes",
	               pixels_size.m_size, pixels_offset, static_cast<long long>(archive.size()));
	if (!pixels_fit) {
		allocator.deallocate(contents);
		return false;
	}
	// Pixel memory is taken after the last check that can fail, so the failure paths above have
	// only the contents block to give back.
	void* pixels = gpu.allocate(pixels_size.m_size, pixels_size.m_align);
	archive.set_position(pixels_start);
	archive.read(pixels, pixels_size.m_size);
	const gnm::Texture texture = gnf::patch_textures(contents, 0, 1, &pixels);

	ImageFormat& f = image.format;
	f.width = texture.get_width();
	f.height = texture.get_height();
	f.layers = texture.get_depth();
	f.type = type;
	f.pixel_format = static_cast<ImageFormat::PixelFormat>(gnm_format::pixel_format(texture.get_data_format()));
	f.mip_levels = texture.get_num_mip_levels() - 1;  // the last level's index
	f.validity = ImageFormat::STATIC;
	image.surfaces.clear();
	// The surface is the patched descriptor inside the contents block, which is why success leaves
	// that block allocated.
	image.surfaces.push_back(reinterpret_cast<unsigned char*>(gnf::get_texture(contents, 0)));
	return true;
}

}  // namespace kelvaron
