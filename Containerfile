# The image of the Kubernetes example in the README: vandrel-check on Debian 12,
# installed from the Debian package this project builds.
#
#   podman build -t registry.example.org/vandrel:latest -f Containerfile .
#
# The first stage builds the package with scripts/package (which installs what
# the build needs first); the second installs only that package, with the
# libraries it depends on.
FROM debian:12 AS build
WORKDIR /src
COPY . .
RUN scripts/package

FROM debian:12-slim
COPY --from=build /src/build-package/vandrel_*.deb /tmp/
RUN apt-get update \
    && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends /tmp/vandrel_*.deb \
    && rm -rf /tmp/vandrel_*.deb /var/lib/apt/lists/*
CMD ["vandrel-check", "--help"]
