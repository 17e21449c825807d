// How light a screenshot is, from 0 (black) to 1 (white): the PNG (base64) decoded on a canvas.
// Runs in the page, which has the decoder; handed to the browser as the function's source.
export async function pngLightness(base64) {
  const img = new Image()
  img.src = `data:image/png;base64,${base64}`
  await img.decode()
  const canvas = document.createElement('canvas')
  canvas.width = img.width
  canvas.height = img.height
  const context = canvas.getContext('2d')
  context.drawImage(img, 0, 0)
  const px = context.getImageData(0, 0, img.width, img.height).data
  let sum = 0
  for (let i = 0; i < px.length; i += 4) sum += (0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2]) / 255
  return sum / (px.length / 4)
}
