// Reads a GGUF file's header with @huggingface/gguf and prints it as one JSON object: the
// metadata, each tensor's name, shape (innermost dimension first), type and offset, and where
// the tensor data starts. Large integers are printed as numbers.
import { gguf } from '@huggingface/gguf';

const { metadata, tensorInfos, tensorDataOffset } = await gguf(process.argv[2], { allowLocalFile: true });
const plain = (_key, value) => (typeof value === 'bigint' ? Number(value) : value);
process.stdout.write(
  JSON.stringify(
    {
      metadata,
      tensorDataOffset,
      tensors: tensorInfos.map((t) => ({ name: t.name, shape: t.shape, type: t.dtype, offset: t.offset })),
    },
    plain,
  ),
);
