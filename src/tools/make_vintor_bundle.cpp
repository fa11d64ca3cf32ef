// Makes the packaged app's bundle file at build time with the bundle writers: the app manifest
// with its one role "vintor", and as its one resource the gzip-compressed DNA bundle whose
// zomes are placeholders (each the 8-byte header of an empty WebAssembly module).
//
// Usage: make_vintor_bundle <output file>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "quillmesh_serialized_bytes/serialized_bytes.hpp"
#include "quillmesh_types/app_bundle.hpp"
#include "quillmesh_types/dna_manifest.hpp"

namespace {

namespace sb = quillmesh_serialized_bytes;
using namespace quillmesh_types;

const sb::Bytes kEmptyWasm{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
constexpr const char* kDnaPath = "../dnas/vintor/workdir/vintor.dna";

ZomeManifest zome(std::string name, std::optional<std::string> depends_on = std::nullopt) {
  ZomeManifest z;
  z.location = Location::bundled("zomes/" + name + ".wasm");
  z.name = ZomeName{std::move(name)};
  if (depends_on) z.dependencies = std::vector<ZomeDependency>{{ZomeName{*depends_on}}};
  return z;
}

DnaBundle vintor_dna() {
  DnaManifestV1 m;
  m.name = "vintor";
  // A fixed origin time, so the file is the same on every build.
  m.integrity.origin_time = quillmesh::HumanTimestamp{quillmesh::DateTimeUtc{1678833011, 691831000}};
  m.integrity.zomes = {zome("profiles_integrity"), zome("vintor_integrity")};
  m.coordinator.zomes = {zome("profiles", "profiles_integrity"), zome("vintor", "vintor_integrity")};
  DnaBundle dna;
  for (const auto* zs : {&m.integrity.zomes, &m.coordinator.zomes}) {
    for (const auto& z : *zs) dna.bundle.resources[z.location.path] = qm_bundle::ResourceBytes{kEmptyWasm};
  }
  dna.bundle.manifest = ValidatedDnaManifest{DnaManifest{DnaManifestCurrent{std::move(m)}}};
  return dna;
}

AppBundle vintor_app(const sb::Bytes& dna_file) {
  AppRoleManifest role;
  role.name = "vintor";
  role.provisioning = CellProvisioning{ProvisionCreate{false}};
  role.dna.location = Location::bundled(kDnaPath);
  AppManifestV1 m;
  m.name = "vintor";
  m.roles.push_back(std::move(role));
  AppBundle app;
  app.bundle.manifest = AppManifest{AppManifestCurrent{std::move(m)}};
  app.bundle.resources[kDnaPath] = qm_bundle::ResourceBytes{dna_file};
  return app;
}

sb::Bytes encoded(const auto& value) {
  auto bytes = sb::encode(value);
  if (!bytes) throw std::runtime_error(bytes.error().display());
  return std::move(bytes->bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_vintor_bundle <output file>\n";
    return 2;
  }
  try {
    const sb::Bytes dna_file = qm_bundle::gzip(encoded(vintor_dna()));
    const sb::Bytes app_file = qm_bundle::gzip(encoded(vintor_app(dna_file)));
    // Written beside the target and renamed, so a failed run never leaves half a file.
    const std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out.parent_path());
    const auto tmp = out.string() + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(app_file.data()), static_cast<std::streamsize>(app_file.size()));
      if (!f) throw std::runtime_error("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, out);
  } catch (const std::exception& e) {
    std::cerr << "make_vintor_bundle: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
